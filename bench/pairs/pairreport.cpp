/*
 * Formats the judged figures for people and for other tools. The small helpers at the top turn one
 * value, target or verdict into a cell, and the table builders call rows() for each size and lay
 * those cells out; runs.csv takes the single runs and chart.dat the medians directly. Absent
 * figures show as "-" in the text and Markdown tables and as empty cells in the CSV files.
 * writeResults() stores a text table built beforehand and builds the other four outputs itself.
 */
#include "pairreport.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstdio>

namespace {

QString number(double value, int decimals)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

// A comparison as the table shows it: "1.02x", or "+9.3 MiB" for memory.
QString comparison(const Metric &metric, double value, bool unit = true)
{
    // Tested here as well as in number(), which would return "-" and then have the unit added,
    // giving "-x".
    if (std::isnan(value))
        return QStringLiteral("-");
    // number() supplies a minus sign but no plus, so the plus is added by hand: 9.3 gives "+9.3
    // MiB" and -2 gives "-2.0 MiB".
    if (metric.target == Metric::MiBAbove)
        return (value >= 0 ? "+" : "") + number(value, 1) + (unit ? " MiB" : "");
    return number(value, 2) + (unit ? "x" : "");
}

QString target(const Metric &metric)
{
    switch (metric.target) {
    case Metric::RatioAtMost:
        return QStringLiteral("<= %1x").arg(metric.bound, 0, 'f', 2);
    case Metric::RatioAtLeast:
        return QStringLiteral(">= %1x").arg(metric.bound, 0, 'f', 2);
    case Metric::MiBAbove:
        // Without a format the bound prints in its shortest form, so 10 gives "<= +10 MiB", while
        // the ratios keep two decimals, as in "<= 1.10x".
        return QStringLiteral("<= +%1 MiB").arg(metric.bound);
    case Metric::Shown:
        break;
    }
    return QString();
}

QString verdict(const MetricRow &row)
{
    switch (row.verdict()) {
    case MetricRow::Met:
        return QStringLiteral("met");
    case MetricRow::Missed:
        return QStringLiteral("missed");
    // An empty cell keeps a metric without a target, or without a figure, apart from one that
    // missed.
    case MetricRow::Unjudged:
        break;
    }
    return QString();
}

// "1.02x (1.01 1.03)": the median of the pairs, then each pair.
QString eachPair(const MetricRow &row, const QVector<double> &values, double overall)
{
    QStringList each;
    // The unit is left off inside the brackets, as the overall value in front already carries it.
    for (double v : values)
        each << comparison(*row.metric, v, false);
    return comparison(*row.metric, overall) + " (" + each.join(' ') + ")";
}

QString perPair(const MetricRow &row)
{
    if (row.metric->target == Metric::Shown)
        return QString(); // the bare floor makes no sound
    return eachPair(row, row.pairs, row.vsFloor);
}

// One cell of the row's medians, `program` being the index into MetricRow::medians. This overload
// hides the global median() from ordinary lookup inside the namespace; calls with a
// QVector<double> still reach that one through argument-dependent lookup, because QVector is a
// global type.
QString median(const MetricRow &row, int program)
{
    return number(row.medians[program], row.metric->target == Metric::MiBAbove ? 1 : 2);
}

// Relates CPU time per frame to the time of one fill: with a fill of 0.5 ms and a median of 1.5 ms
// per frame, the line says 3.00x. With no fill times the median is NaN and all three numbers
// become "-".
QString memoryFloorLine(const SizeResult &size)
{
    const double fill = median(size.fillMs);
    // Picked by position: this must remain the CPU per frame entry if the metrics array is
    // reordered.
    const Metric &cpu = metrics[1];
    return QStringLiteral("memory floor: one full-screen 32-bit fill takes %1 ms; CPU per frame "
                          "is %2x that for redpulse, %3x for the floor")
        .arg(number(fill, 3), number(size.med(Redpulse, cpu) / fill, 2),
            number(size.med(Floor, cpu) / fill, 2));
}

QString markdownTable(const QVector<SizeResult> &sizes)
{
    QString out;
    QTextStream text(&out);
    text << "| size | measure | redpulse | floor | floor+sound | redpulse/floor (each pair) "
            "| target | met? | redpulse/floor+sound | unhardened | redpulse/unhardened (each pair) "
            "|\n"
            "|---|---|--:|--:|--:|---|---|---|--:|--:|---|\n";
    for (const SizeResult &size : sizes) {
        for (const MetricRow &row : rows(size))
            text << "| " << size.name() << " | " << row.metric->label << " | " << median(row, 0)
                 << " | " << median(row, 1) << " | " << median(row, 2) << " | " << perPair(row)
                 << " | " << target(*row.metric) << " | " << verdict(row) << " | "
                 << comparison(*row.metric, row.vsFloorSound) << " | " << median(row, 3) << " | "
                 << eachPair(row, row.pairsUnhardened, row.vsUnhardened) << " |\n";
        // The fill time sits in the floor column; the empty cells bring the row to the header's
        // eleven.
        text << "| " << size.name() << " | one 32-bit fill (memory floor), ms | | "
             << number(median(size.fillMs), 3) << " | | | | | | | |\n";
    }
    return out;
}

bool writeFile(const QString &path, const QString &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "bench: cannot write %s\n", qPrintable(path));
        return false;
    }
    file.write(contents.toUtf8());
    return true;
}

QString csvNumber(double value)
{
    // An absent value becomes an empty cell rather than "-", so the numeric columns hold nothing
    // but numbers.
    return std::isnan(value) ? QString() : QString::number(value, 'f', 4);
}

// One line a run, then one a fill. The metric columns come from the metrics array, in the header
// and in each run's line alike, but the fill lines spell out their empty cells by hand: six fixed
// columns and five metrics make eleven. A metric added or moved needs that literal changed too.
QString runsCsv(const QVector<SizeResult> &sizes)
{
    QString out = QStringLiteral("size,pair,program,status,frames,cpu_ms");
    for (const Metric &metric : metrics)
        out += QStringLiteral(",") + metric.key;
    out += '\n';
    for (const SizeResult &size : sizes) {
        for (const Figures &run : size.runs) {
            out += QStringLiteral("%1,%2,%3,%4,%5,%6")
                       .arg(size.name())
                       .arg(run.pair)
                       .arg(run.program)
                       .arg(run.status)
                       .arg(run.frames)
                       .arg(csvNumber(run.cpuMs));
            for (const Metric &metric : metrics)
                out += ',' + csvNumber(run.*metric.value);
            out += '\n';
        }
        // The memory floor's frame is one fill, so it goes in as CPU per frame.
        for (int i = 0; i < size.fillMs.size(); ++i)
            out += QStringLiteral("%1,%2,memfill,0,1,%3,,%3,,,\n")
                       .arg(size.name())
                       .arg(i + 1)
                       .arg(csvNumber(size.fillMs[i]));
    }
    return out;
}

// One line for each size and metric, with the same judgement as the tables but four decimals. The
// cells are joined without quoting, so none may contain a comma.
QString summaryCsv(const QVector<SizeResult> &sizes)
{
    QString out = QStringLiteral("size,metric,redpulse,floor,floor_sound,vs_floor,vs_floor_pairs,"
                                 "target,verdict,vs_floor_sound,unhardened,vs_unhardened,"
                                 "vs_unhardened_pairs\n");
    for (const SizeResult &size : sizes) {
        for (const MetricRow &row : rows(size)) {
            // The comparisons of the single pairs share one cell, separated by spaces, so the
            // number of columns does not depend on the number of pairs.
            QStringList pairs, pairsUnhardened;
            for (double v : row.pairs)
                pairs << csvNumber(v);
            for (double v : row.pairsUnhardened)
                pairsUnhardened << csvNumber(v);
            out += QStringList {size.name(), row.metric->key, csvNumber(row.medians[0]),
                       csvNumber(row.medians[1]), csvNumber(row.medians[2]), csvNumber(row.vsFloor),
                       pairs.join(' '), target(*row.metric), verdict(row),
                       csvNumber(row.vsFloorSound), csvNumber(row.medians[3]),
                       csvNumber(row.vsUnhardened), pairsUnhardened.join(' ')}
                       .join(',')
                + '\n';
        }
        // The memory floor has a floor's figure only.
        out += QStringLiteral("%1,memory_floor_fill_ms,,%2,,,,,,,,,\n")
                   .arg(size.name(), csvNumber(median(size.fillMs)));
    }
    return out;
}

// Medians for the chart: one block a measure, one line a size.
QString chartData(const QVector<SizeResult> &sizes)
{
    QString out;
    // Takes the first four metrics, which leaves out the last, the first sound. Both this limit
    // and the test for m == 1 below, which puts the fill time beside CPU per frame, depend on the
    // array's order.
    for (int m = 0; m < 4; ++m) {
        const Metric &metric = metrics[m];
        // The last heading is quoted because it contains spaces and must count as one column.
        out += QStringLiteral("size redpulse floor floor+sound \"one fill (memory floor)\"\n");
        for (const SizeResult &size : sizes)
            out += QStringLiteral("%1 %2 %3 %4 %5\n")
                       .arg(size.name(), csvNumber(size.med(Redpulse, metric)),
                           csvNumber(size.med(Floor, metric)),
                           csvNumber(size.med(FloorSound, metric)),
                           m == 1 ? csvNumber(median(size.fillMs)) : QStringLiteral("NaN"));
        // Two empty lines end each block, the separator gnuplot uses between data sets.
        out += QStringLiteral("\n\n");
    }
    return out;
}

} // namespace

void printRecordingOffset(const QString &size, double offset)
{
    // A positive offset means the recording began playing later than the stage estimated, a
    // negative one earlier.
    std::printf("%s: the recording's first frame played %.1f ms after the stage's estimate\n",
        qPrintable(size), offset);
}

void printRun(const QString &size, const Figures &run)
{
    // The first sound goes through number() because a program without sound has none, and "-"
    // reads better there than printf's "nan".
    std::printf(
        "  %s pair %d %-11s exit %d, %5d frames, %6.1f fps, %6.3f CPU ms/frame, first frame "
        "%6.1f ms, peak %5.1f MiB, first sound %s ms\n",
        qPrintable(size), run.pair, qPrintable(run.program), run.status, run.frames, run.fps,
        run.cpuMsPerFrame, run.firstFrameMs, run.peakRssMiB,
        qPrintable(number(run.firstSoundMs, 1)));
    // Output to a pipe or file is block-buffered, so without the flush a run's line could appear
    // long after the run ended.
    std::fflush(stdout);
}

void printMissing(const QString &program, const QString &why, const QString &log)
{
    std::fprintf(
        stderr, "bench: %s: %s; see %s\n", qPrintable(program), qPrintable(why), qPrintable(log));
}

QString textTable(const QVector<SizeResult> &sizes)
{
    QString out;
    QTextStream text(&out);
    // Heading and metric lines share this one layout, which keeps their columns aligned. Negative
    // widths align left and positive ones right; a width pads short text but does not cut long
    // text, so a long list of pairs pushes the later columns over.
    const auto line = [&text](const QString &label, const QStringList &medians,
                          const QString &pairs, const QString &target, const QString &verdict,
                          const QString &vsSound, const QString &vsUnhardened) {
        text << QStringLiteral("%1 %2 %3 %4 %5   %6 %7 %8 %9   %10\n")
                    .arg(label, -36)
                    .arg(medians[0], 9)
                    .arg(medians[1], 9)
                    .arg(medians[2], 11)
                    .arg(medians[3], 10)
                    .arg(pairs, -36)
                    .arg(target, -11)
                    .arg(verdict, -6)
                    .arg(vsSound, 9)
                    .arg(vsUnhardened);
    };
    for (const SizeResult &size : sizes) {
        // Counts redpulse's runs at this size, including those whose frame rate is NaN, since
        // values() does not filter them.
        const int pairs = size.values(Redpulse, metrics[0]).size();
        line(QStringLiteral("%1, medians of %2 pairs").arg(size.name()).arg(pairs),
            {Redpulse, Floor, FloorSound, Unhardened}, QStringLiteral("redpulse/floor (each pair)"),
            "target", "", "vs +sound", QStringLiteral("redpulse/unhardened (each pair)"));
        for (const MetricRow &row : rows(size))
            line(row.metric->label,
                {median(row, 0), median(row, 1), median(row, 2), median(row, 3)}, perPair(row),
                target(*row.metric), verdict(row), comparison(*row.metric, row.vsFloorSound),
                eachPair(row, row.pairsUnhardened, row.vsUnhardened));
        text << memoryFloorLine(size) << "\n\n";
    }
    return out;
}

bool writeResults(const QString &out, const QString &text, const QVector<SizeResult> &sizes)
{
    // The chain stops at the first file that cannot be opened: those before it stay on disk and
    // those after it are not attempted.
    return writeFile(out + "/table.txt", text) && writeFile(out + "/table.md", markdownTable(sizes))
        && writeFile(out + "/runs.csv", runsCsv(sizes))
        && writeFile(out + "/summary.csv", summaryCsv(sizes))
        && writeFile(out + "/chart.dat", chartData(sizes));
}

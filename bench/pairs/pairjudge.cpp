/*
 * Turns each run's raw times and counts into figures, then reduces the runs of one screen size to
 * medians, comparisons and verdicts. rows() drives the second half: for each metric it takes
 * medians and pair-by-pair comparisons from SizeResult, and MetricRow::verdict() holds the result
 * to the metric's bound. NaN marks an absent figure and passes through the arithmetic until
 * median() drops it.
 */
#include "pairjudge.h"

#include <algorithm>
#include <cmath>

Figures figures(const Run &run)
{
    Figures figures;
    figures.program = run.program;
    figures.pair = run.pair;
    figures.status = run.status;
    figures.frames = run.frames;
    // n frames span n - 1 intervals: 61 frames over 1000 ms give 60 fps. A single frame leaves
    // NaN.
    if (run.frames > 1)
        figures.fps = (run.frames - 1) * 1000.0 / (run.lastFrameAt - run.firstFrameAt);
    figures.cpuMs = run.cpuMs;
    if (run.frames > 0)
        figures.cpuMsPerFrame = run.cpuMs / run.frames;
    figures.firstFrameMs = run.firstFrameAt - run.launchedAt;
    figures.peakRssMiB = run.peakRssMiB;
    figures.firstSoundMs = run.firstSoundAt - run.launchedAt;
    return figures;
}

QString missing(const Run &run)
{
    if (run.status != 0)
        return QStringLiteral("it ended with status %1").arg(run.status);
    if (run.frames < 2)
        return QStringLiteral("the X server saw %1 frames").arg(run.frames);
    if (run.sound && std::isnan(run.firstSoundAt))
        return QStringLiteral("nothing was heard");
    return QString();
}

double median(QVector<double> values)
{
    // std::sort needs a consistent order, which NaN breaks, so NaNs are dropped before it. The
    // caller's vector stays as it was, since this one is a copy.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.isEmpty())
        return NaN;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString SizeResult::name() const
{
    return QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
}

QVector<double> SizeResult::values(const QString &program, const Metric &metric) const
{
    QVector<double> out;
    for (const Figures &run : runs)
        if (run.program == program)
            out.append(run.*metric.value);
    return out;
}

double SizeResult::med(const QString &program, const Metric &metric) const
{
    return median(values(program, metric));
}

QVector<double> SizeResult::against(const QString &program, const Metric &metric) const
{
    const QVector<double> ours = values(Redpulse, metric);
    const QVector<double> theirs = values(program, metric);
    QVector<double> out;
    // Pairs are matched by position, which relies on values() keeping NaN entries and the order of
    // the runs.
    for (int i = 0; i < std::min(ours.size(), theirs.size()); ++i)
        out.append(metric.target == Metric::MiBAbove ? ours[i] - theirs[i] : ours[i] / theirs[i]);
    return out;
}

MetricRow::Verdict MetricRow::verdict() const
{
    // A comparison with NaN is false and would read as Missed, hence the early return.
    if (metric->target == Metric::Shown || std::isnan(vsFloor))
        return Unjudged;
    const bool met = metric->target == Metric::RatioAtLeast ? vsFloor >= metric->bound
                                                            : vsFloor <= metric->bound;
    return met ? Met : Missed;
}

QVector<MetricRow> rows(const SizeResult &size)
{
    QVector<MetricRow> out;
    for (const Metric &metric : metrics) {
        MetricRow row {&metric,
            {size.med(Redpulse, metric), size.med(Floor, metric), size.med(FloorSound, metric),
                size.med(Unhardened, metric)},
            size.against(Floor, metric), NaN, median(size.against(FloorSound, metric)),
            size.against(Unhardened, metric), NaN};
        // The median of the ratios, not the ratio of the medians: 10, 20, 30 against 10, 10, 30
        // gives 1, 2, 1 and so 1, where the medians give 20 / 10 = 2.
        row.vsFloor = median(row.pairs);
        row.vsUnhardened = median(row.pairsUnhardened);
        out.append(row);
    }
    return out;
}

// Runs redpulse over and over on the desktops the suites use, one desktop per worker process and
// many at once, and ends each run one of the ways its user's desktop can: by itself at its limit,
// closed through the desktop at a random time, or with the display server killed under it. It
// counts how each run ended: clean, late, crashed (the signal and the top frames of its core),
// hung (aborted for its core, as the suites do) or with another status, and how long the ends
// took. A measurement, not a test: bench/soak.sh builds and runs it. The workers run and record
// (soakrun.h), judge each run (soakjudge.h) and print its line (soakrecord.h); the soak starts
// them and gathers their lines (workers.h) into its report (soakreport.h).
#include "soakrows.h"
#include "soakrun.h"
#include "stage/stage.h"
#include "workers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <limits>

#include <sched.h>

namespace {

int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs redpulse over and over on the suites' desktops, one stage per worker, and counts "
        "how each run ended.\nOne row, 200 ends: bench/soak.sh --rows '^x11 openbox pulseaudio$' "
        "--ends 200"));
    parser.addHelpOption();
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the rows."));
    const QCommandLineOption rows(QStringLiteral("rows"),
        QStringLiteral("Only the rows whose names match REGEX."), QStringLiteral("REGEX"));
    const QCommandLineOption jobs(QStringLiteral("j"),
        QStringLiteral("Workers, one stage each (default: the cores this runs on)."),
        QStringLiteral("N"));
    const QCommandLineOption ends(QStringLiteral("ends"),
        QStringLiteral("Runs per row (default 10, none with --minutes)."), QStringLiteral("N"));
    const QCommandLineOption minutes(QStringLiteral("minutes"),
        QStringLiteral("Stop starting runs after M minutes."), QStringLiteral("M"));
    const QCommandLineOption build(QStringLiteral("build"),
        QStringLiteral("short (the short limit), real (15 s) or mixed (default short)."),
        QStringLiteral("BUILD"), QStringLiteral("short"));
    const QCommandLineOption realShare(QStringLiteral("real-share"),
        QStringLiteral("A mixed soak's share of real runs (default 0.05)."), QStringLiteral("P"),
        QStringLiteral("0.05"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("The random ends' seed (default 1)."), QStringLiteral("S"),
        QStringLiteral("1"));
    const QCommandLineOption ending(QStringLiteral("ending"),
        QStringLiteral("How runs end: mixed (default), or only limit, close or kill."),
        QStringLiteral("WAY"), QStringLiteral("mixed"));
    const QCommandLineOption stageRuns(QStringLiteral("stage-runs"),
        QStringLiteral("Runs on one stage before a fresh one (default 100)."), QStringLiteral("N"),
        QStringLiteral("100"));
    const QCommandLineOption out(QStringLiteral("out"),
        QStringLiteral("Where the summary and the workers' logs go."), QStringLiteral("DIR"),
        QStringLiteral("soak-results"));
    const QCommandLineOption worker(QStringLiteral("worker"), QString(), QStringLiteral("ROWS"));
    const QCommandLineOption workerIndex(QStringLiteral("worker-index"), QString(), "N", "0");
    const QCommandLineOption workerShare(QStringLiteral("worker-share"), QString(), "N", "1");
    for (QCommandLineOption hidden : {worker, workerIndex, workerShare}) {
        hidden.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(hidden);
    }
    parser.addOptions(
        {list, rows, jobs, ends, minutes, build, realShare, seed, stageRuns, ending, out});
    parser.process(app);

    QVector<DesktopRow> chosen;
    const QRegularExpression only(parser.value(rows));
    for (const DesktopRow &row : allRows()) {
        if (only.match(row.name).hasMatch())
            chosen.append(row);
    }
    if (parser.isSet(list) || chosen.isEmpty()) {
        for (const DesktopRow &row : qAsConst(chosen))
            std::printf("%s\n", qPrintable(row.name));
        if (chosen.isEmpty())
            std::fprintf(stderr, "soak: no row matches '%s'\n", qPrintable(parser.value(rows)));
        return chosen.isEmpty() ? 2 : 0;
    }
    const QStringList builds {
        QStringLiteral("short"), QStringLiteral("real"), QStringLiteral("mixed")};
    if (!builds.contains(parser.value(build))) {
        std::fprintf(stderr, "soak: --build is short, real or mixed\n");
        return 2;
    }
    const QStringList endings {QStringLiteral("mixed"), QStringLiteral("limit"),
        QStringLiteral("close"), QStringLiteral("kill")};
    if (!endings.contains(parser.value(ending))) {
        std::fprintf(stderr, "soak: --ending is mixed, limit, close or kill\n");
        return 2;
    }
    const int perRow = parser.isSet(ends) ? parser.value(ends).toInt()
        : parser.isSet(minutes)           ? std::numeric_limits<int>::max()
                                          : 10;

    if (parser.isSet(worker)) {
        Worker::Plan plan;
        for (const QString &index : parser.value(worker).split(QLatin1Char(',')))
            plan.rows.append(chosen.at(index.toInt()));
        const int share = parser.value(workerShare).toInt();
        plan.endsPerRow
            = perRow == std::numeric_limits<int>::max() ? perRow : (perRow + share - 1) / share;
        if (parser.isSet(minutes))
            plan.until = monotonicNow() + qint64(parser.value(minutes).toDouble() * 60000);
        plan.build = parser.value(build);
        plan.realShare = parser.value(realShare).toDouble();
        plan.stageRuns = parser.value(stageRuns).toInt();
        plan.ending = parser.value(ending);
        plan.seed
            = parser.value(seed).toULongLong() * 1000003 + parser.value(workerIndex).toULongLong();
        return Worker(plan).exec();
    }

    // The workers get the same options.
    const QStringList passed = QCoreApplication::arguments().mid(1);
    const int workers = parser.isSet(jobs) ? parser.value(jobs).toInt() : cores();
    Workers soak(int(chosen.size()), passed, qMax(1, workers), parser.value(out),
        QCoreApplication::arguments().join(QLatin1Char(' ')));
    return soak.exec();
}

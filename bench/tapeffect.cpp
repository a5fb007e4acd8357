// Whether the Wayland tap changes what redpulse does: on one Wayland stage, runs of redpulse
// through the tap and straight to the compositor, in turn, each with libwayland's own request log
// (WAYLAND_DEBUG=client), from which the same figures come either way: the run's time from launch
// to exit, its first commit after its first request, and its commit rate. During each run through
// the tap it counts the tap's open descriptors every 100 ms: flat over a run, or the tap leaks
// what it duplicates.
//
//   tapeffect [--pairs N] [--compositor weston|sway] [--out DIR]      (5, weston, a temporary one)
#include "stage/setup.h"
#include "stage/waylandstage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

struct Figures
{
    bool tapped = false;
    int pair = 0;
    QString status;
    qint64 took = -1; // launch to exit, ms
    double firstCommit = -1; // ms after the first request
    int commits = 0; // of the toplevel surface
    double rate = 0; // commits a second from the first to the last
    int fdsLeast = -1, fdsMost = -1, fdsFirst = -1, fdsLast = -1; // the tap's, tapped only
};

int openDescriptors(qint64 pid)
{
    if (pid <= 0)
        return -1;
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The figures libwayland's request log gives: lines "[MS.US]  -> wl_surface@ID.commit()", the
// toplevel's surface the one its xdg_surface was made for.
void readLog(const QString &file, Figures *figures)
{
    QFile log(file);
    if (!log.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression line(QStringLiteral(R"(^\[\s*(\d+)\.(\d+)\]\s+-> (.*)$)"));
    static const QRegularExpression xdg(
        QStringLiteral(R"(get_xdg_surface\(new id xdg_surface@\d+, wl_surface@(\d+)\))"));
    QString toplevel;
    double first = -1, firstCommit = -1, lastCommit = -1;
    while (!log.atEnd()) {
        const QRegularExpressionMatch match
            = line.match(QString::fromLocal8Bit(log.readLine()).trimmed());
        if (!match.hasMatch())
            continue;
        const double at = match.captured(1).toDouble() + match.captured(2).toDouble() / 1000.0;
        if (first < 0)
            first = at;
        const QString request = match.captured(3);
        const QRegularExpressionMatch made = xdg.match(request);
        if (made.hasMatch() && toplevel.isEmpty())
            toplevel
                = QStringLiteral("wl_surface@") + made.captured(1) + QStringLiteral(".commit()");
        if (!toplevel.isEmpty() && request == toplevel) {
            if (firstCommit < 0)
                firstCommit = at;
            lastCommit = at;
            ++figures->commits;
        }
    }
    if (firstCommit >= 0) {
        figures->firstCommit = firstCommit - first;
        if (lastCommit > firstCommit)
            figures->rate = (figures->commits - 1) * 1000.0 / (lastCommit - firstCommit);
    }
}

Figures measure(WaylandStage &stage, bool tapped, int pair, const QString &log)
{
    Figures figures;
    figures.tapped = tapped;
    figures.pair = pair;
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    if (!tapped) {
        extra.insert(QStringLiteral("WAYLAND_DISPLAY"),
            stage.toolEnvironment().value(QStringLiteral("WAYLAND_DISPLAY")));
    }
    // The log is the program's standard error; the shell execs it, so the pid is the program's.
    QProcess *process = stage.launch(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral(R"(exec "$0" 2>"$1")"), QStringLiteral(REDPULSE_BIN),
            log},
        extra);
    const qint64 launched = stage.launchedAt(process);
    const qint64 tap = tapped ? stage.servicePid(QStringLiteral("waylandtap")) : -1;
    QVector<int> fds;
    // Sampled from the moment the tap relays the program until it has gone.
    while (!process->waitForFinished(100)) {
        if (tapped)
            fds.append(openDescriptors(tap));
        if (monotonicNow() - launched > 30000) {
            process->kill();
            process->waitForFinished(3000);
            break;
        }
    }
    figures.took = monotonicNow() - launched;
    figures.status = process->exitStatus() == QProcess::NormalExit
        ? QStringLiteral("status %1").arg(process->exitCode())
        : QStringLiteral("signal %1").arg(process->exitCode());
    if (!fds.isEmpty()) {
        figures.fdsFirst = fds.first();
        figures.fdsLast = fds.last();
        figures.fdsLeast = *std::min_element(fds.cbegin(), fds.cend());
        figures.fdsMost = *std::max_element(fds.cbegin(), fds.cend());
    }
    readLog(log, &figures);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    int pairs = 5;
    const char *compositor = "weston";
    QString out;
    QByteArray compositorName;
    for (int i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--pairs"))
            pairs = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--compositor"))
            compositorName = arguments.at(i + 1).toLocal8Bit();
        else if (arguments.at(i) == QLatin1String("--out"))
            out = arguments.at(i + 1);
    }
    if (!compositorName.isEmpty())
        compositor = compositorName.constData();
    const Desktop *desktop = Desktops::compositor(compositor);
    if (!desktop || pairs < 1) {
        std::fprintf(
            stderr, "usage: tapeffect [--pairs N] [--compositor weston|sway] [--out DIR]\n");
        return 2;
    }
    QTemporaryDir temporary;
    if (out.isEmpty())
        out = temporary.path();
    QDir().mkpath(out);

    StageSetup setup = StageSetup::wayland(desktop);
    WaylandStage wayland(setup);
    if (!wayland.start()) {
        std::fprintf(
            stderr, "tapeffect: no %s stage: %s\n", compositor, qPrintable(wayland.errorString()));
        return 1;
    }
    if (wayland.tapLog().isEmpty()) {
        std::fprintf(stderr, "tapeffect: this build has no Wayland tap\n");
        return 1;
    }
    std::printf("tapeffect: %s, %d pairs, logs in %s\n", qPrintable(wayland.version()), pairs,
        qPrintable(out));
    QVector<Figures> all;
    for (int pair = 1; pair <= pairs; ++pair) {
        // In turn, each first in every other pair.
        for (int i = 0; i < 2; ++i) {
            const bool tapped = (pair + i) % 2 == 0;
            const QString log = QStringLiteral("%1/%2-%3.log")
                                    .arg(out, QLatin1String(tapped ? "tapped" : "direct"))
                                    .arg(pair);
            all.append(measure(wayland, tapped, pair, log));
        }
    }

    QFile table(out + QStringLiteral("/tapeffect.md"));
    if (!table.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tapeffect: cannot write %s\n", qPrintable(table.fileName()));
        return 1;
    }
    QTextStream stream(&table);
    stream << "| Pair | Through | Status | Took (ms) | First commit (ms after its first request) "
              "| Commits | Commits/s | Tap's descriptors: first, least, most, last |\n"
              "|---|---|---|---|---|---|---|---|\n";
    int failures = 0;
    for (const Figures &f : qAsConst(all)) {
        stream << "| " << f.pair << " | " << (f.tapped ? "the tap" : "the compositor") << " | "
               << f.status << " | " << f.took << " | " << QString::number(f.firstCommit, 'f', 1)
               << " | " << f.commits << " | " << QString::number(f.rate, 'f', 2) << " | "
               << (f.tapped ? QStringLiteral("%1, %2, %3, %4")
                                  .arg(f.fdsFirst)
                                  .arg(f.fdsLeast)
                                  .arg(f.fdsMost)
                                  .arg(f.fdsLast)
                            : QStringLiteral("-"))
               << " |\n";
        if (f.status != QLatin1String("status 0") || f.commits == 0)
            ++failures;
    }
    stream.flush();
    table.close();
    QFile shown(table.fileName());
    if (shown.open(QIODevice::ReadOnly))
        std::fwrite(shown.readAll().constData(), 1, size_t(shown.size()), stdout);
    if (failures > 0)
        std::fprintf(
            stderr, "tapeffect: %d runs did not end with 0 or committed nothing\n", failures);
    return failures > 0 ? 1 : 0;
}

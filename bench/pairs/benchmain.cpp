// Measures redpulse against the toolkit's floor, the same with redpulse's sound, and redpulse's
// own build without the hardening flags, on a virtual desktop at each screen size: runs them in
// turn (pairrun.h), makes figures of the runs (pairjudge.h) and reports them (pairreport.h).
#include "pairjudge.h"
#include "pairreport.h"
#include "pairrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// redpulse and the floors in turn, A B A B, so that whatever else the machine does falls on
// both alike; the memory floor closes each pair.
bool benchSize(QSize screen, int pairs, const QString &out, SizeResult &size)
{
    size.screen = screen;
    SizeBench bench(screen);
    const QString error = bench.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(error));
        return false;
    }
    printRecordingOffset(size.name(), bench.recordingOffset());
    for (int pair = 1; pair <= pairs; ++pair) {
        for (const Program &program : pairOrder(pair)) {
            const QString log = QStringLiteral("%1/logs/%2-%3-%4.log")
                                    .arg(out, size.name(), QString::number(pair), program.name);
            const Run run = bench.measure(program, pair, log);
            size.runs.append(figures(run));
            printRun(size.name(), size.runs.last());
            const QString why = missing(run);
            if (!why.isEmpty()) {
                printMissing(program.name, why, log);
                size.complete = false;
            }
        }
        size.fillMs.append(bench.memoryFloor());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the stage's processes want one
    int pairs = 5;
    QString out = QStringLiteral("bench-results");
    QVector<QSize> sizes;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int width = 0;
        int height = 0;
        if (arg == "--pairs" && hasValue) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--out" && hasValue) {
            out = QFile::decodeName(argv[++i]);
        } else if (arg == "--size" && hasValue
            && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
            sizes.append(QSize(width, height));
        } else {
            std::fprintf(stderr, "usage: bench [--pairs N] [--size WIDTHxHEIGHT]... [--out DIR]\n");
            return 2;
        }
    }
    if (pairs < 1)
        pairs = 1;
    if (sizes.isEmpty())
        sizes = {QSize(1920, 1080), QSize(3840, 2160)};
    QDir().mkpath(out + QStringLiteral("/logs"));

    QVector<SizeResult> results;
    for (const QSize &screen : qAsConst(sizes)) {
        results.append(SizeResult());
        if (!benchSize(screen, pairs, out, results.last()))
            return 1;
    }

    const QString table = textTable(results);
    std::printf("\n%s", qPrintable(table));
    const bool written = writeResults(out, table, results);
    const bool complete = std::all_of(
        results.begin(), results.end(), [](const SizeResult &size) { return size.complete; });
    if (!complete)
        std::fprintf(stderr, "bench: some runs are incomplete (see above)\n");
    return written && complete ? 0 : 1;
}

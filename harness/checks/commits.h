#ifndef COMMITS_H
#define COMMITS_H

// A run's frames as the Wayland tap read them from the buffers the program committed, judged:
// each a true frame of the window's size, and together the program's clock up to the frame that
// ends the run. It judges what it is given, and starts nothing.
#include "bounds.h"
#include "checks/framechecks.h"
#include "records/tapaccount.h"

#include <QtTest>

// What checkCommits() asks of a run's committed frames.
struct CommitChecks
{
    QSize size; // each buffer's, in device pixels, once the window has its size
    int scale = 1; // the buffers' scale: device pixels per logical pixel of the disc
    // How long after its first frame the window may commit frames of another size (true frames of
    // their own size), before it has the output's.
    qint64 settle = Bounds::settle;
    bool limit = true; // the run ended by its limit: its end is judged on its clock
    int fewest = 100; // true frames at least
    bool spread = true; // their diameters over the whole period (off where frames are held back)
};

// The frames `client` committed, from launch (`launchedAt`) to the run's end (`endedAt`): every
// one a true frame of the window's size, but for those the toolkit paints as the window maps
// (below); and they follow the program's clock (checkClock()), each past the mapping painted
// after the frame callback that paced it and before its commit. With `limit`, the last frame
// committed is the first past the limit on that clock, and the program ended within
// Bounds::teardown of committing it.
inline void checkCommits(const Tap::Client &client, qint64 launchedAt, qint64 endedAt,
    const CommitChecks &checks, FrameSummary *summary = nullptr)
{
    QVERIFY2(client.pid >= 0, "the tap relayed no client of the program");
    QVERIFY2(client.errors.isEmpty(), qPrintable(client.errors.join(QStringLiteral("; "))));
    QVERIFY2(!client.frames.isEmpty(), "the program committed no frame");
    FrameSummary seen;
    QVector<Sample> samples;
    // No frame's clock was read before launch, nor before the frame before it was.
    qint64 readSince = launchedAt;
    const qint64 first = client.frames.first().at;
    // While the window maps, within `settle` of its first frame, the toolkit paints at its default
    // size until the compositor's configure gives it the output's, and on its configures and
    // exposes: for an expose's part of the window, or for the union of an earlier expose and the
    // whole window, the disc centred on that rectangle as the program draws it, the rest of a new
    // buffer left as it came (transparent). Those are allowed. Such a paint may also have read its
    // clock before the done of a frame callback that reached the program meanwhile: none of them
    // is held to the clock.
    for (const Tap::Frame &frame : client.frames) {
        const QString where = QStringLiteral(" (%1)").arg(frame.line);
        const bool whole = frame.isTrue() && (!checks.size.isValid() || frame.size == checks.size);
        const bool mapping = frame.at - first <= checks.settle;
        if (mapping && !whole
            && (frame.fault == FrameFault::None || frame.fault == FrameFault::Size
                || frame.fault == FrameFault::Offcentre || frame.fault == FrameFault::Alpha)) {
            ++seen.leading;
            continue;
        }
        QVERIFY2(frame.isTrue(),
            qPrintable(QStringLiteral("not a true frame: %1%2%3")
                           .arg(FrameFaults::word(frame.fault),
                               frame.why.isEmpty() ? QString() : QStringLiteral(", ") + frame.why,
                               where)));
        if (checks.size.isValid())
            QCOMPARE(frame.size, checks.size);
        QCOMPARE(frame.scale, checks.scale);
        if (mapping)
            continue;
        // Past the mapping, Qt 5.15 paints a frame on the done of the callback its previous
        // commit asked for.
        if (frame.paced >= 0)
            readSince = qMax(readSince, frame.paced);
        samples.append({frame.at, frame.diameter, readSince, frame.at});
    }
    QVERIFY2(!samples.isEmpty(), "no frame of the window's size");
    // The last frame's clock was read at most this long after the one before it.
    const qint64 endGap
        = samples.size() > 1 ? samples.last().to - samples.at(samples.size() - 2).from : 0;
    checkClock(samples, launchedAt, endedAt, first, endGap, checks.limit && endedAt >= 0,
        checks.fewest, &seen, checks.spread, false);
    if (summary)
        *summary = seen;
    if (QTest::currentTestFailed() || !checks.limit)
        return;
    // The frame that ends the run is the first past the limit: the last committed, and the only
    // one past it; and the end follows it within the teardown.
    const QVector<qint64> &times = seen.clock.times;
    QVERIFY2(times.last() > Bounds::limit,
        qPrintable(QStringLiteral("the last frame committed is at %1 ms on the clock, not past the "
                                  "limit")
                       .arg(times.last())));
    QVERIFY2(times.size() < 2 || times.at(times.size() - 2) <= Bounds::limit,
        qPrintable(QStringLiteral("frames committed at %1 and %2 ms on the clock, both past the "
                                  "limit")
                       .arg(times.at(times.size() - 2))
                       .arg(times.last())));
    const qint64 tornDown = endedAt - samples.last().to;
    qInfo("commits: the last at %lld ms on the clock, the end %lld ms after it", times.last(),
        tornDown);
    QVERIFY2(tornDown <= Bounds::teardown,
        qPrintable(QStringLiteral("ended %1 ms after committing its last frame, more than %2")
                       .arg(tornDown)
                       .arg(Bounds::teardown)));
}

#endif // COMMITS_H

#ifndef WATCHED_H
#define WATCHED_H

// A watched run's frames judged (records/watchedframes.h), whoever watched them: the probe's
// screenshots on X11 and XWayland (checkFrames()), the tap's committed buffers natively on Wayland
// (checkCommits()); and where the frames were watched off the screen, the screen's own
// screenshots (checkCovers()): each a true frame of the whole screen, so the window covers it at
// its origin and nothing of the desktop shows.
#include "bounds.h"
#include "checks/commits.h"
#include "checks/framechecks.h"
#include "framematch/discshape.h"
#include "framematch/framematch.h"
#include "records/watchedframes.h"

#include <QtTest>

// Each of `covers` shows a true frame of a screen of `screen` logical pixels at `scale`, or, at a
// scale no whole number (which the compositor resamples from the program's), white all around
// its edges; each of `reports` (a compositor without screenshots) says the window covered the
// output.
inline void checkCovers(const QVector<Shot> &covers, const QVector<QPair<bool, QString>> &reports,
    const QSize &screen, qreal scale)
{
    for (const Shot &cover : covers) {
        const QString where = QStringLiteral(" (%1)").arg(cover.line);
        const QImage image = cover.file.isEmpty()
            ? QImage()
            : QImage(cover.file).convertToFormat(QImage::Format_RGB32);
        QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("no screenshot") + where));
        QCOMPARE(
            image.size(), QSize(qRound(screen.width() * scale), qRound(screen.height() * scale)));
        if (scale != qRound(scale)) {
            for (int x = 0; x < image.width(); ++x) {
                for (const int y : {0, image.height() - 1})
                    QVERIFY2((image.pixel(x, y) & 0xffffff) == 0xffffff,
                        qPrintable(QStringLiteral("not white at %1,%2").arg(x).arg(y) + where));
            }
            for (int y = 0; y < image.height(); ++y) {
                for (const int x : {0, image.width() - 1})
                    QVERIFY2((image.pixel(x, y) & 0xffffff) == 0xffffff,
                        qPrintable(QStringLiteral("not white at %1,%2").arg(x).arg(y) + where));
            }
            continue;
        }
        const int d = matchingDiameter(image, scale);
        QVERIFY2(d >= 0, qPrintable(QStringLiteral("the screen shows no true frame") + where));
        const QString shape = discShapeFault(image, scale, d);
        QVERIFY2(shape.isEmpty(), qPrintable(shape + where));
    }
    for (const auto &[covered, reported] : reports)
        QVERIFY2(covered,
            qPrintable(QStringLiteral("no window of the program covers the output: ") + reported));
}

// The run's frames, as its watchers saw them (`seen`), with `checks` as FrameChecks says (the
// screen, the scale, the pointer, how many at least, the limit): on the tap's commits the size is
// the screen times the scale, and `settle` how long after its first frame the window may show
// frames of its own size before it has the screen's. `summary` gets what was found.
inline void checkWatched(
    const WatchedFrames &seen, FrameChecks checks, qint64 settle, FrameSummary *summary = nullptr)
{
    const RunResult &run = seen.run;
    if (seen.byTap) {
        CommitChecks commits;
        commits.size = QSize(qRound(checks.screen.width() * std::ceil(checks.scale)),
            qRound(checks.screen.height() * std::ceil(checks.scale)));
        commits.scale = int(std::ceil(checks.scale));
        commits.settle = settle;
        commits.limit = checks.limit;
        commits.fewest = checks.fewest;
        checkCommits(seen.commits, run.launchedAt, run.endedAt, commits, summary);
        return;
    }
    checks.settle = settle;
    checks.gaps = seen.gaps;
    checks.appearedAt = seen.appearedAt;
    QVERIFY2(framesCounted(checks.gaps), "no frames reached the screen");
    checkFrames(seen.shots, run.launchedAt, run.endedAt, checks, summary);
}

#endif // WATCHED_H

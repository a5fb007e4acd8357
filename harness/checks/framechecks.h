#ifndef FRAMES_H
#define FRAMES_H

// A run's screenshots judged: each a true frame, and together the program's clock, its period and
// its limit. It judges what it is given, and starts nothing.
#include "bounds.h"
#include "framematch/discshape.h"
#include "framematch/framematch.h"
#include "records/shot.h"

#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cmath>

// What checkFrames() asks of a run's screenshots. The defaults are a quiet desktop's.
struct FrameChecks
{
    QSize screen; // each screenshot's size and the window's geometry; empty: not checked
    // Where the window's top may be on the screen (weston 14's desktop shell keeps its panel's
    // rows on XWayland too).
    QVector<int> tops {0};
    qreal scale = 1; // device pixels per logical pixel of the disc
    // The pointer is over the window, its cursor blank, in every screenshot from `settle` after
    // the window appeared: until then its manager may not have put it under the pointer yet.
    bool pointer = true;
    qint64 settle = Bounds::settle;
    int leading = 2; // screenshots that may show the window mapped before its first frame
    int fewest = 20; // true frames at least
    // The frames that reached the screen (the probe's DAMAGE count); none where a client cannot
    // see that (Wayland).
    FrameGaps gaps;
    // When the window was first seen: the clock started before it. -1: at the first screenshot.
    qint64 appearedAt = -1;
    // The run ended by its limit, and its end is judged on its clock.
    bool limit = true;
};

// What checkFrames() saw.
struct FrameSummary
{
    int frames = 0; // screenshots that showed a true frame
    int leading = 0; // before the first of them
    int distinct = 0; // diameters
    int pointerIn = 0; // screenshots with the pointer over the window
    int stated = 0; // screenshots with the pointer's state (a dense watch leaves it out)
    int unplaced = 0; // of them, before the window manager first showed it over the screen
    bool periodFitted = false; // the screenshots spanned enough periods to fit one
    SawtoothFit fit;
    double tolerance = 0; // how far off the fitted period may be, from the samples' timing
    ClockFit clock;
    qint64 gap = 0; // the frame gap the phases were judged with
    qint64 grabLongest = 0; // the longest grab
    qint64 firstShownBy = -1; // the first true frame was on screen by then (a grab's end)
};

// The frame gap around `at`: the longest in its second and the ones either side, as the probe
// saw them; where it sees none, Bounds::unseenFrameGap. The probe counts a gap in the second it
// ends: the one that spans `at` can end in the next second, the one before it in the last.
inline qint64 frameGapAt(const FrameChecks &checks, qint64 at)
{
    const QVector<qint64> &gaps = checks.gaps.gaps;
    if (gaps.isEmpty())
        return Bounds::unseenFrameGap;
    const int last = gaps.size() - 1;
    const int second = qBound(0, int((at - checks.gaps.first) / 1000), last);
    qint64 gap = 0;
    for (int s = qMax(0, second - 1); s <= qMin(last, second + 1); ++s)
        gap = qMax(gap, gaps.at(s));
    return gap;
}

// Frames reached the screen, counted: the frame gaps are known.
inline bool framesCounted(const FrameGaps &gaps)
{
    return gaps.count > 1 && !gaps.gaps.isEmpty();
}

// A run's true frames, each `samples` (on the launch's clock: times less `launchedAt`), follow the
// program's clock: at least `fewest`, their diameters over the whole period, the sawtooth fitted
// to them of the pulse's period within what their timing allows (periodTolerance()), one clock
// zero fitting every one (recoverClock()), and with `limit`, no frame past the limit but the
// last, by no more than `endGap`, and the run ended (`endedAt`) after its clock passed the limit,
// within that gap and Bounds::teardown. `appearedAt` is when the window was first seen: the clock
// started before. What it found goes into `seen`. Without `spread`, where frames are held back
// on purpose, their diameters need not cover the period.
inline void checkClock(QVector<Sample> samples, qint64 launchedAt, qint64 endedAt,
    qint64 appearedAt, qint64 endGap, bool limit, int fewest, FrameSummary *seen,
    bool spread = true, bool screenshots = true)
{
    for (Sample &sample : samples) {
        sample.at -= launchedAt;
        sample.from -= launchedAt;
        sample.to -= launchedAt;
    }
    QSet<int> diameters;
    for (const Sample &sample : qAsConst(samples))
        diameters.insert(sample.diameter);
    seen->frames = samples.size();
    if (!samples.isEmpty())
        seen->firstShownBy = samples.first().to + launchedAt;
    seen->distinct = diameters.size();
    const double span = samples.isEmpty() ? 0 : samples.last().at - samples.first().at;
    seen->periodFitted = span >= Bounds::periodFitSpan;
    seen->fit = seen->periodFitted ? fitSawtooth(samples)
                                   : fitSawtooth(samples, Bounds::period, Bounds::period);
    seen->tolerance = periodTolerance(samples);
    seen->gap = endGap;
    // On the launch's clock: zero is the launch.
    seen->clock = recoverClock(samples, 0, appearedAt - launchedAt,
        limit && endedAt >= 0 ? endedAt - launchedAt : -1, Bounds::period);
    // Which tenths of the period the diameters fell in.
    QSet<int> tenths;
    for (int d : qAsConst(diameters))
        tenths.insert(d * 10 / int(Bounds::period));
    const ClockFit &clock = seen->clock;
    qInfo("%d true frames, %d before the first; %d distinct diameters in %d tenths of the period; "
          "period %.2f ms%s (within %.2f ms); pointer over the window in %d; frame gap at the end "
          "%lld ms, longest grab %lld ms",
        seen->frames, seen->leading, seen->distinct, int(tenths.size()), seen->fit.period,
        seen->periodFitted ? " fitted" : " (too short a run to fit)", seen->tolerance,
        seen->pointerIn, seen->gap, seen->grabLongest);
    qInfo("clock: zero %lld to %lld ms after launch (%d candidates%s), captures late by up to "
          "%lld ms, %d misfits; last frame shown at %lld ms on its clock, %d distinct past the "
          "limit; ended %lld ms after the clock's zero",
        clock.earliestZero, clock.zero, clock.candidates, clock.toldByEnd ? ", the end chose" : "",
        clock.worstLateness, clock.misfits, clock.lastTime, clock.pastLimit,
        endedAt >= 0 ? endedAt - launchedAt - clock.zero : -1);

    QVERIFY2(seen->frames >= fewest,
        qPrintable(QStringLiteral("%1 true frames, fewer than %2").arg(seen->frames).arg(fewest)));
    // The captures' interval is coprime with the period, or the frames come faster than it, so
    // they land at all of its phases (not where `spread` is off: frames held back on purpose).
    // Screenshots at an interval coprime with the period show a new diameter at almost every
    // one; a compositor's repaints, at a rate that may divide the period, only need to cover it.
    QVERIFY2(!spread || !screenshots || seen->distinct >= qMin(seen->frames / 4, 100),
        "the diameters do not spread over the period");
    QVERIFY2(!spread || seen->frames < 40 || tenths.size() == 10,
        qPrintable(QStringLiteral("diameters in only %1 tenths of the period").arg(tenths.size())));
    // The disc follows a clock of the pulse's period: one of another period drifts through the
    // phases, one that followed the frame count would spread over the whole period.
    if (seen->periodFitted) {
        const QString period = periodFault(seen->fit, seen->tolerance);
        QVERIFY2(period.isEmpty(), qPrintable(period));
    }
    const QString fault = clockFault(
        clock, endGap, limit && endedAt >= 0, endedAt >= 0 ? endedAt - launchedAt : -1);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// The frame gap around the last second the probe counted, for a run not seen to end.
inline qint64 frameGapAtEnd(const FrameChecks &checks)
{
    return frameGapAt(
        checks, checks.gaps.first + qint64(1000) * qMax(0, checks.gaps.gaps.size() - 1));
}

// Every screenshot in `shots` shows a true frame pixel for pixel (but for up to `leading` before
// the first), the diameters cover the whole period, and they follow the program's clock: the
// sawtooth fitted to them has the pulse's period, one clock zero fits every grab (recoverClock()),
// and with `limit`, no frame shown is past the limit but the last, by no more than a frame gap,
// and the run ended after its clock passed the limit, within a frame gap and Bounds::teardown of
// that. `launchedAt` and `endedAt` are the run's, on the shots' clock.
inline void checkFrames(const QVector<Shot> &shots, qint64 launchedAt, qint64 endedAt,
    const FrameChecks &checks, FrameSummary *summary = nullptr)
{
    FrameSummary seen;
    QVector<Sample> samples;
    // A dense watch names a file again for an unchanged screen.
    QHash<QString, int> matched, matchedHighest;
    qint64 appearedAt = checks.appearedAt;
    QString pointerOut; // the first screenshot with the pointer elsewhere
    bool placed = false; // the window was shown over the screen
    for (const Shot &shot : shots) {
        const QString where = QStringLiteral(" (%1)").arg(shot.line);
        int d = matched.value(shot.file, -2);
        int highest = matchedHighest.value(shot.file, d);
        if (d == -2) {
            const QImage image(shot.file);
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("cannot read") + where));
            // A window not yet at the screen's size (KWin maps it at its own first) shows none of
            // its frames.
            const bool whole = !checks.screen.isValid() || image.size() == checks.screen;
            d = whole ? matchingDiameter(image, checks.scale, &highest) : -1;
            // A second look, sharing no drawing with the program's frame or matchingDiameter's.
            const QString shape = d >= 0 ? discShapeFault(image, checks.scale, d) : QString();
            QVERIFY2(shape.isEmpty(), qPrintable(shape + where));
            matched.insert(shot.file, d);
            matchedHighest.insert(shot.file, highest);
        }
        if (appearedAt < 0)
            appearedAt = shot.from;
        if (d < 0) {
            QVERIFY2(samples.isEmpty() && ++seen.leading <= checks.leading,
                qPrintable(QStringLiteral("no true frame of the screen's size equals") + where));
            continue;
        }
        // A dense watch leaves out the window's state. Until its manager first shows it at the
        // screen's origin, the window may show its frames of the screen's size elsewhere (weston
        // 14's XWayland moves a full-screen window there after mapping it, later under load);
        // from then on it is over the screen in every screenshot.
        if (checks.screen.isValid() && shot.stated) {
            const bool over = std::any_of(checks.tops.begin(), checks.tops.end(), [&](int top) {
                return shot.geometry
                    == QStringLiteral("0,%1,%2x%3")
                           .arg(top)
                           .arg(checks.screen.width())
                           .arg(checks.screen.height());
            });
            QVERIFY2(over || !placed,
                qPrintable(QStringLiteral("the window at %1, not over the screen%2")
                               .arg(shot.geometry, where)));
            placed = placed || over;
            if (!placed)
                ++seen.unplaced;
        }
        if (shot.stated)
            ++seen.stated;
        if (shot.stated && !shot.pointerIn && shot.from - appearedAt > checks.settle
            && pointerOut.isEmpty())
            pointerOut = shot.line;
        if (shot.pointerIn) {
            ++seen.pointerIn;
            if (checks.pointer)
                QCOMPARE(shot.cursor + where, QStringLiteral("blank") + where);
        }
        samples.append(
            {shot.at(), d, shot.from, shot.to, frameGapAt(checks, shot.from), highest - d});
        seen.grabLongest = qMax(seen.grabLongest, shot.to - shot.from);
    }
    markLastFrame(&samples);
    checkClock(samples, launchedAt, endedAt, appearedAt,
        endedAt >= 0 ? frameGapAt(checks, endedAt) : frameGapAtEnd(checks), checks.limit,
        checks.fewest, &seen);
    if (summary)
        *summary = seen;
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!checks.screen.isValid() || seen.stated == 0 || placed,
        qPrintable(QStringLiteral("the window was over the screen in none of %1 screenshots")
                       .arg(seen.stated)));
    if (seen.unplaced > 0)
        qInfo("the window shown elsewhere than over the screen in %d screenshot(s) before its "
              "manager placed it",
            seen.unplaced);
    if (checks.pointer) {
        QVERIFY2(seen.stated > 0, "no screenshot told where the pointer was");
        QVERIFY2(pointerOut.isEmpty(),
            qPrintable(QStringLiteral("the pointer was not over the window in %1 of %2 "
                                      "screenshots, the first past the settling: %3")
                           .arg(seen.stated - seen.pointerIn)
                           .arg(seen.stated)
                           .arg(pointerOut)));
    }
}

#endif // FRAMES_H

#ifndef DESKTOPCHECKS_H
#define DESKTOPCHECKS_H

// What the desktop suites share: talking to the probe on a stage, keeping a failed case's files,
// and judging a run's screenshots. PROBE_BIN names the probe; without it only the judging is here.
#include "bounds.h"
#include "checks/discshape.h"
#include "checks/framematch.h"
#include "checks/keeponfailure.h"
#include "stage/stage.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

// A probe line "word key=value ..." as its fields; the word is under "".
inline QHash<QString, QString> fields(const QString &line)
{
    QHash<QString, QString> result;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const int equals = words.at(i).indexOf(QLatin1Char('='));
        if (i == 0)
            result.insert(QString(), words.at(i));
        else if (equals > 0)
            result.insert(words.at(i).left(equals), words.at(i).mid(equals + 1));
    }
    return result;
}

// The probe's geometry of a window that covers a screen of `size` ("0,0,WxH").
inline QString fullScreenGeometry(const QSize &size)
{
    return QStringLiteral("0,0,%1x%2").arg(size.width()).arg(size.height());
}

#ifdef PROBE_BIN
// Runs the probe once on the stage; its line's fields, or none when it failed.
inline QHash<QString, QString> probe(Stage &stage, const QStringList &arguments)
{
    QProcess *process = stage.launch(QStringLiteral(PROBE_BIN), arguments);
    if (!process->waitForFinished(30000)) {
        qWarning("probe %s did not finish", qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        qWarning("probe %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
            process->readAllStandardError().constData());
        return {};
    }
    return fields(QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed());
}

// Starts the probe watching the stage's screen: once the window appears, a screenshot into
// `directory` each Bounds::shotInterval ms until it is gone, back to back from
// Bounds::denseAfter on, one "shot" line each on its output. Null when the directory cannot be
// made.
inline QProcess *startWatch(Stage &stage, const QString &directory)
{
    if (!QDir().mkpath(directory))
        return nullptr;
    return stage.launch(QStringLiteral(PROBE_BIN),
        {QStringLiteral("watch"), directory, QString::number(Bounds::shotInterval),
            QString::number(Bounds::denseAfter)});
}

// Starts the probe counting the frames that reach the stage's screen (setFrameGaps()).
inline QProcess *startFrameCount(Stage &stage)
{
    return stage.launch(QStringLiteral(PROBE_BIN), {QStringLiteral("frames")});
}

// Waits for the probe's watch and frame count to end, as they do once the window is gone.
inline bool waitForWatchers(const QProcess *watch, const QProcess *frames)
{
    return QTest::qWaitFor(
        [&] {
            return watch->state() == QProcess::NotRunning
                && frames->state() == QProcess::NotRunning;
        },
        10000);
}

// The probe's "appeared at=..." line among `watched`: when it first saw the window, or -1.
inline qint64 appearedAt(const QStringList &watched)
{
    for (const QString &line : watched) {
        const QHash<QString, QString> said = fields(line);
        if (said.value(QString()) == QLatin1String("appeared"))
            return said.value(QStringLiteral("at")).toLongLong();
    }
    return -1;
}
#endif

// What checkFrames() asks of a run's screenshots. The defaults are a quiet desktop's.
struct FrameChecks
{
    QSize screen; // each screenshot's size and the window's geometry; empty: not checked
    qreal scale = 1; // device pixels per logical pixel of the disc
    bool pointer = true; // the pointer is over the window, its cursor blank, in every screenshot
    int leading = 2; // screenshots that may show the window mapped before its first frame
    int fewest = 20; // true frames at least
    // The longest time between two frames reaching the screen in each second from `gapsFrom` on
    // (the probe's DAMAGE count); none where a client cannot see that (Wayland).
    QVector<qint64> gaps;
    qint64 gapsFrom = -1;
    // When the window was first seen: the clock started before it. -1: at the first screenshot.
    qint64 appearedAt = -1;
    // The run ended by its limit, and its end is judged on its clock.
    bool limit = true;
    // A screenshot shows the program's latest frame within its span and the frame gap. Not where
    // a compositor composites in software, or on Wayland: each may show a frame for a while that
    // no client sees, so there the zero is placed by causality alone (recoverClock()).
    bool freshFrames = true;
};

// What checkFrames() saw.
struct FrameSummary
{
    int frames = 0; // screenshots that showed a true frame
    int leading = 0; // before the first of them
    int distinct = 0; // diameters
    int pointerIn = 0; // screenshots with the pointer over the window
    int stated = 0; // screenshots with the pointer's state (a dense watch leaves it out)
    bool periodFitted = false; // the screenshots spanned enough periods to fit one
    SawtoothFit fit;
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
    if (checks.gaps.isEmpty())
        return Bounds::unseenFrameGap;
    const int last = checks.gaps.size() - 1;
    const int second = qBound(0, int((at - checks.gapsFrom) / 1000), last);
    qint64 gap = 0;
    for (int s = qMax(0, second - 1); s <= qMin(last, second + 1); ++s)
        gap = qMax(gap, checks.gaps.at(s));
    return gap;
}

// The probe's "frames count=... first=... gaps=..." line into `checks`; false without frames.
inline bool setFrameGaps(FrameChecks &checks, const QString &line)
{
    const QHash<QString, QString> counted = fields(line.trimmed());
    checks.gaps.clear();
    for (const QString &gap :
        counted.value(QStringLiteral("gaps")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        checks.gaps.append(gap.toLongLong());
    checks.gapsFrom = counted.value(QStringLiteral("first"), QStringLiteral("-1")).toLongLong();
    return counted.value(QStringLiteral("count")).toInt() > 1 && !checks.gaps.isEmpty();
}

// Every screenshot in the `watched` lines ("shot at=... from=... to=... file=..." as the probe
// prints them) shows a true frame pixel for pixel (but for up to `leading` before the first),
// the diameters cover the whole period, and they follow the program's clock: the sawtooth fitted
// to them has the pulse's period, one clock zero fits every grab (recoverClock()), and with
// `limit`, no frame shown is past the limit but the last, by no more than a frame gap, and the
// run ended after its clock passed the limit, within a frame gap and Bounds::teardown of that.
inline void checkFrames(const QStringList &watched, qint64 launchedAt, qint64 endedAt,
    const FrameChecks &checks, FrameSummary *summary = nullptr)
{
    FrameSummary seen;
    QVector<Sample> samples;
    QSet<int> diameters;
    // A dense watch names a file again for an unchanged screen.
    QHash<QString, int> matched, matchedHighest;
    qint64 appearedAt = checks.appearedAt;
    for (const QString &line : watched) {
        const QHash<QString, QString> shot = fields(line);
        if (shot.value(QString()) != QLatin1String("shot"))
            continue;
        const QString where = QStringLiteral(" (%1)").arg(line);
        // A dense watch leaves out the window's state.
        if (checks.screen.isValid() && shot.contains(QStringLiteral("geometry"))) {
            QCOMPARE(shot.value(QStringLiteral("geometry")) + where,
                fullScreenGeometry(checks.screen) + where);
        }
        if (shot.contains(QStringLiteral("pointer")))
            ++seen.stated;
        if (shot.value(QStringLiteral("pointer")) == QLatin1String("in")) {
            ++seen.pointerIn;
            if (checks.pointer) {
                QCOMPARE(
                    shot.value(QStringLiteral("cursor")) + where, QStringLiteral("blank") + where);
            }
        }
        const QString file = shot.value(QStringLiteral("file"));
        int d = matched.value(file, -2);
        int highest = matchedHighest.value(file, d);
        if (d == -2) {
            const QImage image(file);
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("cannot read") + where));
            if (checks.screen.isValid())
                QCOMPARE(image.size(), checks.screen);
            d = matchingDiameter(image, checks.scale, &highest);
            // A second look, sharing no drawing with the program's frame or matchingDiameter's.
            const QString shape = d >= 0 ? discShapeFault(image, checks.scale, d) : QString();
            QVERIFY2(shape.isEmpty(), qPrintable(shape + where));
            matched.insert(file, d);
            matchedHighest.insert(file, highest);
        }
        const qint64 at = shot.value(QStringLiteral("at")).toLongLong();
        const qint64 from = shot.value(QStringLiteral("from"), QString::number(at)).toLongLong();
        const qint64 to = shot.value(QStringLiteral("to"), QString::number(at)).toLongLong();
        if (appearedAt < 0)
            appearedAt = from;
        if (d < 0) {
            QVERIFY2(samples.isEmpty() && ++seen.leading <= checks.leading,
                qPrintable(QStringLiteral("no true frame equals") + where));
            continue;
        }
        diameters.insert(d);
        samples.append({at - launchedAt, d, from - launchedAt, to - launchedAt,
            frameGapAt(checks, from), highest - d});
        seen.grabLongest = qMax(seen.grabLongest, to - from);
    }
    seen.frames = samples.size();
    if (!samples.isEmpty())
        seen.firstShownBy = samples.first().to + launchedAt;
    seen.distinct = diameters.size();
    const double span = samples.isEmpty() ? 0 : samples.last().at - samples.first().at;
    seen.periodFitted = span >= Bounds::periodFitSpan;
    seen.fit = seen.periodFitted ? fitSawtooth(samples)
                                 : fitSawtooth(samples, Bounds::period, Bounds::period);
    seen.gap = frameGapAt(checks, endedAt >= 0 ? endedAt : Stage::now());
    // On the launch's clock: zero is the launch.
    seen.clock = recoverClock(samples, seen.gap, 0, appearedAt - launchedAt,
        checks.limit && endedAt >= 0 ? endedAt - launchedAt : -1, Bounds::period,
        checks.freshFrames);
    // Which tenths of the period the diameters fell in.
    QSet<int> tenths;
    for (int d : qAsConst(diameters))
        tenths.insert(d * 10 / int(Bounds::period));
    if (summary)
        *summary = seen;
    const ClockFit &clock = seen.clock;
    qInfo("%d true frames, %d before the first; %d distinct diameters in %d tenths of the period; "
          "period %.2f ms%s; pointer over the window in %d; frame gap %lld ms%s, longest grab "
          "%lld ms",
        seen.frames, seen.leading, seen.distinct, int(tenths.size()), seen.fit.period,
        seen.periodFitted ? " fitted" : " (too short a run to fit)", seen.pointerIn, seen.gap,
        checks.gaps.isEmpty() ? " (not seen)" : " at the end", seen.grabLongest);
    qInfo("clock: zero %lld to %lld ms after launch (%d candidates%s), grabs late by up to %lld "
          "ms, %d misfits; last frame shown at %lld ms on its clock, %d distinct past the limit; "
          "ended %lld ms after the clock's zero",
        clock.earliestZero, clock.zero, clock.candidates, clock.toldByEnd ? ", the end chose" : "",
        clock.worstLateness, clock.misfits, clock.lastTime, clock.pastLimit,
        endedAt >= 0 ? endedAt - launchedAt - clock.zero : -1);

    QVERIFY2(seen.frames >= checks.fewest,
        qPrintable(
            QStringLiteral("%1 true frames, fewer than %2").arg(seen.frames).arg(checks.fewest)));
    if (checks.pointer) {
        QVERIFY2(seen.pointerIn == seen.stated && seen.stated > 0,
            "the pointer was not over the window");
    }
    // The screenshots' interval is coprime with the period, so they land at all of its phases.
    QVERIFY2(
        seen.distinct >= qMin(seen.frames / 4, 100), "the diameters do not spread over the period");
    QVERIFY2(seen.frames < 40 || tenths.size() == 10,
        qPrintable(QStringLiteral("diameters in only %1 tenths of the period").arg(tenths.size())));
    // The disc follows a clock of the pulse's period: one of another period drifts through the
    // phases, one that followed the frame count would spread over the whole period.
    if (seen.periodFitted) {
        const QString period = periodFault(seen.fit);
        QVERIFY2(period.isEmpty(), qPrintable(period));
    }
    const QString fault = clockFault(
        clock, seen.gap, checks.limit && endedAt >= 0, endedAt >= 0 ? endedAt - launchedAt : -1);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

#endif // DESKTOPCHECKS_H

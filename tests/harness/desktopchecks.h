#ifndef DESKTOPCHECKS_H
#define DESKTOPCHECKS_H

// What the desktop suites share: talking to the probe on a stage, keeping a failed case's files,
// and judging a run's screenshots. PROBE_BIN names the probe; without it only the judging is here.
#include "bounds.h"
#include "framematch.h"
#include "stage.h"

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
// `directory` each Bounds::shotInterval ms until it is gone, one "shot" line each on its output.
// Null when the directory cannot be made.
inline QProcess *startWatch(Stage &stage, const QString &directory)
{
    if (!QDir().mkpath(directory))
        return nullptr;
    return stage.launch(QStringLiteral(PROBE_BIN),
        {QStringLiteral("watch"), directory, QString::number(Bounds::shotInterval)});
}
#endif

// Keeps a failed case's screenshots, recording and logs: declare it after the stage.
class KeepOnFailure
{
public:
    explicit KeepOnFailure(Stage &stage)
        : m_stage(stage)
    { }
    ~KeepOnFailure()
    {
        if (QTest::currentTestFailed())
            m_stage.keepDirectory();
    }
    KeepOnFailure(const KeepOnFailure &) = delete;
    KeepOnFailure &operator=(const KeepOnFailure &) = delete;

private:
    Stage &m_stage;
};

// What checkFrames() asks of a run's screenshots. The defaults are a quiet desktop's.
struct FrameChecks
{
    QSize screen; // each screenshot's size and the window's geometry; empty: not checked
    qreal scale = 1; // device pixels per logical pixel of the disc
    bool pointer = true; // the pointer is over the window, its cursor blank, in every screenshot
    int leading = 2; // screenshots that may show the window mapped before its first frame
    int fewest = 20; // true frames at least
    double phaseSpread = Bounds::phaseSpread; // for 90% of the screenshots
    double wholePhaseSpread = Bounds::wholePhaseSpread; // for all of them
    double periodTolerance = Bounds::periodTolerance; // of the fitted period
};

// What checkFrames() saw.
struct FrameSummary
{
    int frames = 0; // screenshots that showed a true frame
    int leading = 0; // before the first of them
    int distinct = 0; // diameters
    int pointerIn = 0; // screenshots with the pointer over the window
    bool periodFitted = false; // the screenshots spanned enough periods to fit one
    SawtoothFit fit;
};

// Every screenshot in the probe's `watched` lines shows a true frame pixel for pixel (but for up
// to `leading` before the first), the diameters cover the whole period, and they follow the
// clock: the sawtooth fitted to them has the pulse's period (when they span
// Bounds::periodFitSpan) and screenshot time minus diameter stays within the phase spreads.
inline void checkFrames(const QStringList &watched, qint64 launchedAt, const FrameChecks &checks,
    FrameSummary *summary = nullptr)
{
    FrameSummary seen;
    QVector<Sample> samples;
    QSet<int> diameters;
    for (const QString &line : watched) {
        const QHash<QString, QString> shot = fields(line);
        if (shot.value(QString()) != QLatin1String("shot"))
            continue;
        const QString where = QStringLiteral(" (%1)").arg(line);
        if (checks.screen.isValid()) {
            QCOMPARE(shot.value(QStringLiteral("geometry")) + where,
                fullScreenGeometry(checks.screen) + where);
        }
        if (shot.value(QStringLiteral("pointer")) == QLatin1String("in")) {
            ++seen.pointerIn;
            if (checks.pointer) {
                QCOMPARE(
                    shot.value(QStringLiteral("cursor")) + where, QStringLiteral("blank") + where);
            }
        }
        const QImage image(shot.value(QStringLiteral("file")));
        QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("cannot read") + where));
        if (checks.screen.isValid())
            QCOMPARE(image.size(), checks.screen);
        const int d = matchingDiameter(image, checks.scale);
        if (d < 0) {
            QVERIFY2(samples.isEmpty() && ++seen.leading <= checks.leading,
                qPrintable(QStringLiteral("no true frame equals") + where));
            continue;
        }
        diameters.insert(d);
        samples.append({shot.value(QStringLiteral("at")).toLongLong() - launchedAt, d});
    }
    seen.frames = samples.size();
    seen.distinct = diameters.size();
    seen.periodFitted
        = !samples.isEmpty() && samples.last().at - samples.first().at >= Bounds::periodFitSpan;
    seen.fit = seen.periodFitted ? fitSawtooth(samples)
                                 : fitSawtooth(samples, Bounds::period, Bounds::period);
    // Which tenths of the period the diameters fell in.
    QSet<int> tenths;
    for (int d : qAsConst(diameters))
        tenths.insert(d * 10 / int(Bounds::period));
    if (summary)
        *summary = seen;
    qInfo("%d true frames, %d before the first; %d distinct diameters in %d tenths of the period; "
          "period %.2f ms%s, phase %.1f ms, spread %.1f ms for 90%%, %.1f ms for all; pointer over "
          "the window in %d",
        seen.frames, seen.leading, seen.distinct, int(tenths.size()), seen.fit.period,
        seen.periodFitted ? " fitted" : " (too short a run to fit)", seen.fit.phase,
        seen.fit.spread, seen.fit.wholeSpread, seen.pointerIn);

    QVERIFY2(seen.frames >= checks.fewest,
        qPrintable(
            QStringLiteral("%1 true frames, fewer than %2").arg(seen.frames).arg(checks.fewest)));
    if (checks.pointer) {
        QVERIFY2(
            seen.pointerIn == seen.frames + seen.leading, "the pointer was not over the window");
    }
    // The screenshots' interval is coprime with the period, so they land at all of its phases.
    QVERIFY2(seen.distinct >= seen.frames / 4, "the diameters do not spread over the period");
    QVERIFY2(seen.frames < 40 || tenths.size() == 10,
        qPrintable(QStringLiteral("diameters in only %1 tenths of the period").arg(tenths.size())));
    // The disc follows a clock of the pulse's period: one of another period drifts through the
    // phases, one that followed the frame count would spread over the whole period.
    if (seen.periodFitted) {
        QVERIFY2(std::abs(seen.fit.period - Bounds::period) <= checks.periodTolerance,
            qPrintable(
                QStringLiteral("the diameters follow a period of %1 ms").arg(seen.fit.period)));
    }
    QVERIFY2(seen.fit.spread <= checks.phaseSpread,
        qPrintable(QStringLiteral("90% of the diameters off the clock by %1 ms, more than %2")
                       .arg(seen.fit.spread)
                       .arg(checks.phaseSpread)));
    QVERIFY2(seen.fit.wholeSpread <= checks.wholePhaseSpread,
        qPrintable(QStringLiteral("diameters off the clock by %1 ms, more than %2")
                       .arg(seen.fit.wholeSpread)
                       .arg(checks.wholePhaseSpread)));
}

#endif // DESKTOPCHECKS_H

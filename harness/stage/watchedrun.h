#ifndef WATCHEDRUN_H
#define WATCHEDRUN_H

// A run of the program watched to its end on any desktop, as every suite that judges frames
// watches it. On X11 the probe watches it: the screen, or the program's own window where the
// desktop shows frames late (it composites in software); on XWayland the probe watches the
// program's window on the compositor's X server; natively on Wayland the tap has every buffer it
// commits, and the compositor's own screenshots at a few moments show what the output showed then
// (or, where it takes none, its report of the window). What it saw, seen(), goes to
// checks/watched.h.
#include "probe/probeclient.h"
#include "records/shot.h"
#include "records/watchedframes.h"
#include "stage/programrun.h"
#include "stage/stage.h"
#include "stage/waylandstage.h"
#include "tap/logreader.h"

#include <QDir>
#include <QtTest>

#include <memory>

class WatchedRun
{
public:
    explicit WatchedRun(Stage &stage, const QStringList &arguments = {},
        const QProcessEnvironment &extra = QProcessEnvironment())
        : m_stage(stage)
        , m_wayland(dynamic_cast<WaylandStage *>(&stage))
        , m_shots(stage.directory() + QStringLiteral("/shots"))
    {
        const Session session = stage.setup().session;
        m_ownWindow = session == Session::XWayland
            || (stage.setup().desktop && stage.setup().desktop->lateFrames);
        if (session != Session::Wayland)
            m_watch = std::make_unique<Probe::Watch>(stage, m_shots, m_ownWindow);
        m_run = std::make_unique<ProgramRun>(stage, QStringLiteral(REDPULSE_BIN), arguments, extra);
    }

    // Waits until the window has shown frames for `shown` ms since its first (the tap's first
    // commit, the probe's first screenshot), as a close must wait for there to be frames to judge
    // before it: false if the run ended first, or showed none within Bounds::hung.
    bool waitForShown(qint64 shown)
    {
        qint64 first = -1;
        const bool done = QTest::qWaitFor(
            [&] {
                if (m_run->ended())
                    return true;
                if (first < 0)
                    first = firstFrameAt();
                return first >= 0 && monotonicNow() - first >= shown;
            },
            int(Bounds::hung));
        return done && !m_run->ended();
    }

    ProgramRun &run() { return *m_run; }
    const ProgramRun &run() const { return *m_run; }
    bool started() const { return (!m_watch || m_watch->isStarted()) && m_run->started(); }
    Session session() const { return m_stage.setup().session; }
    bool byTap() const { return session() == Session::Wayland; }

    // Waits for the run's end, as ProgramRun::waitForEnd(bound), taking the compositor's
    // screenshots meanwhile natively on Wayland; then for what watched it. False, with
    // errorString() saying why, when either did not end.
    bool waitForEnd(qint64 bound = Bounds::hung)
    {
        // What the output shows, where the program's frames are watched elsewhere.
        if (byTap() || m_ownWindow) {
            for (const qint64 at : coverAt) {
                // Not after the moment: a run closed by then shows the window going.
                if (m_run->elapsed() > at)
                    continue;
                const bool reached = QTest::qWaitFor(
                    [&] { return m_run->ended() || m_run->elapsed() >= at; }, int(at + 5000));
                if (!reached || m_run->ended())
                    break;
                takeCover();
            }
        }
        if (!m_run->waitForEnd(bound)) {
            m_error = m_run->hangReport();
            return false;
        }
        if (m_watch && !m_watch->waitForEnd()) {
            m_error = QStringLiteral("the probe's watch did not end with the window");
            return false;
        }
        if (byTap() && m_wayland && !m_wayland->tapLog().isEmpty()) {
            // The tap says so once it has read and judged all the program sent before its end.
            const bool said = QTest::qWaitFor(
                [&] {
                    m_commits = tapLog().client(m_run->pid());
                    return m_commits.hungUpAt >= 0;
                },
                5000);
            if (!said) {
                m_error = QStringLiteral("the tap did not see the program hang up");
                return false;
            }
        }
        return true;
    }
    QString errorString() const { return m_error; }

    // What the probe saw (X11, XWayland): its screenshots, the frames' gaps, when the window
    // appeared; whether it watched the program's own window.
    const Probe::Watch *watch() const { return m_watch.get(); }
    bool ownWindow() const { return m_ownWindow; }
    // What the tap saw (natively on Wayland); and, where the program's frames are watched
    // elsewhere than on the screen (the tap, its own window), screenshots of the screen or output
    // at a few moments, each with its grab's times, or where the compositor takes none, what it
    // reported of the program's window then, and whether that covered the output.
    const Tap::Client &commits() const { return m_commits; }
    const QVector<Shot> &covers() const { return m_covers; }
    const QVector<QPair<bool, QString>> &reports() const { return m_reports; }
    // All of it, and the run's result, as a value for the checks: once the run has ended.
    WatchedFrames seen() const
    {
        WatchedFrames seen;
        seen.run = m_run->result();
        seen.byTap = byTap();
        seen.ownWindow = m_ownWindow;
        if (m_watch) {
            seen.shots = m_watch->shots();
            seen.gaps = m_watch->gaps();
            seen.appearedAt = m_watch->appearedAt();
        }
        seen.commits = m_commits;
        seen.covers = m_covers;
        seen.reports = m_reports;
        return seen;
    }
    // Why the compositor takes no screenshots, where it does not.
    QString noScreenshots() const { return m_wayland ? m_wayland->noScreenshots() : QString(); }

private:
    // When the compositor's screenshots are taken, after launch: the window is up by the first,
    // and the last comes well before the limit.
    static constexpr qint64 coverAt[] = {2000, 7500, 13000};

    // When the window's first frame was seen, so far: -1 before.
    qint64 firstFrameAt()
    {
        if (byTap()) {
            if (!m_wayland || m_wayland->tapLog().isEmpty())
                return -1;
            const Tap::Client seen = tapLog().client(m_run->pid());
            return seen.frames.isEmpty() ? -1 : seen.frames.first().at;
        }
        // The probe writes screenshots from the window's appearance on.
        return QDir(m_shots).isEmpty() ? -1 : monotonicNow();
    }

    // The tap's log, read as far as it has been written.
    Tap::LogReader &tapLog()
    {
        if (!m_tapLog)
            m_tapLog = std::make_unique<Tap::LogReader>(m_wayland->tapLog());
        m_tapLog->update();
        return *m_tapLog;
    }

    void takeCover()
    {
        if (!noScreenshots().isEmpty()) {
            QString reported;
            const bool covers = m_wayland->coversOutput(m_run->pid(), &reported);
            m_reports.append({covers, reported});
            return;
        }
        Shot shot;
        shot.file = m_shots + QStringLiteral("/cover-%1.png").arg(m_covers.size());
        QString error;
        shot.from = monotonicNow();
        if (m_wayland) {
            const QImage image = m_wayland->screenshot();
            if (!QDir().mkpath(m_shots) || image.isNull() || !image.save(shot.file, "png"))
                error = m_wayland->errorString();
        } else if (!Probe::shot(m_stage, shot.file)) {
            error = QStringLiteral("the probe took no screenshot");
        }
        shot.to = monotonicNow();
        if (!error.isEmpty())
            shot.file.clear();
        shot.line = QStringLiteral("cover at=%1 from=%2 to=%3 file=%4 %5")
                        .arg(shot.at())
                        .arg(shot.from)
                        .arg(shot.to)
                        .arg(shot.file, error);
        m_covers << shot;
    }

    Stage &m_stage;
    WaylandStage *m_wayland;
    QString m_shots;
    std::unique_ptr<Probe::Watch> m_watch;
    std::unique_ptr<ProgramRun> m_run;
    Tap::Client m_commits;
    std::unique_ptr<Tap::LogReader> m_tapLog;
    bool m_ownWindow = false;
    QVector<Shot> m_covers;
    QVector<QPair<bool, QString>> m_reports;
    QString m_error;
};

#endif // WATCHEDRUN_H

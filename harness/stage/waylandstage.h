#ifndef WAYLANDSTAGE_H
#define WAYLANDSTAGE_H

#include "stage/stage.h"

#include <QImage>
#include <QStringList>

#include <memory>

class Compositor;

// The desktop stage as a Wayland desktop: a headless compositor (one of Desktops::compositors(),
// each in its file in desktops/) on a socket in the stage's private directory instead of the X
// server and window manager, natively or with the compositor's own XWayland, beside the stage's
// recording sound server.
class WaylandStage : public Stage
{
public:
    explicit WaylandStage(const StageSetup &setup = StageSetup::wayland());
    ~WaylandStage() override;
    WaylandStage(const WaylandStage &) = delete;
    WaylandStage &operator=(const WaylandStage &) = delete;

    bool start() override;

    // The compositor's row.
    const Desktop &desktop() const { return *setup().desktop; }
    Session session() const { return setup().session; }
    qreal scale() const { return setup().scale; }
    Shell shell() const { return setup().shell; }

    // The compositor's name and its version, e.g. "sway 1.7"; known once started.
    QString version() const;
    // Why the compositor takes no screenshots on this machine (KWin 6 composites with QPainter
    // where it has no DRM render node, and its screenshot effect needs OpenGL); empty where it
    // does. Known once started: the stage starts without them, and screenshot() fails.
    QString noScreenshots() const;
    // Why the compositor cannot run on this machine, where its start failed for that; else empty.
    QString cannotRun() const;

    // The stage's environment on this desktop: natively, through Qt's wayland platform and the
    // tap (tapLog()); or with both WAYLAND_DISPLAY and DISPLAY set, as on a desktop running
    // XWayland, and the platform left to Qt's default (xcb).
    QProcessEnvironment environment() const override;
    // The same for the stage's own tools (screenshots, the compositor's commands): to the
    // compositor itself, not through the tap.
    QProcessEnvironment toolEnvironment() const;

    // The tap's log, where natively on Wayland it relays the programs the stage launches
    // (tap/logreader.h reads it); empty where there is none (XWayland, or built without it).
    QString tapLog() const;
    // The pid the compositor knows the client `pid` by: the tap's, where it relays it.
    qint64 compositorPidOf(qint64 pid) const;

    // What the output shows, exactly, in device pixels; null, with errorString() saying why, on
    // failure.
    QImage screenshot();

    // Has the compositor ask every window on screen to close, with the request its close
    // shortcut sends (xdg_toplevel.close, or WM_DELETE_WINDOW for an XWayland window). Returns
    // the windows asked, each as "Wayland|XWayland window 'TITLE' of pid PID"; each is also
    // logged with that text after "closed ".
    QStringList closeWindows();
    // Switches the output to an empty workspace, so that no window of ours is on screen; false,
    // with errorString() saying why, where the compositor has none.
    bool showEmptyWorkspace();

    // Each normal window on screen as the compositor reports it, as "Wayland|XWayland window
    // 'TITLE' of pid PID at X,Y WxH on X,Y WxH (CLASS)": its frame, then its output's, in logical
    // pixels, and the class the compositor's own objects give it.
    // Empty, with errorString() saying why, where the compositor does not tell (all but KWin) or
    // on failure.
    QStringList windows();
    // Whether the compositor reports a window of `pid`, of this stage's session (an XWayland window
    // on XWayland), whose frame is its output's; `reported` gets what it reported, or why not.
    bool coversOutput(qint64 pid, QString *reported);

    // The compositor's close request, for the window of the program; see Stage::closeWindow().
    qint64 closeWindow(const QString &title, qint64 pid) override;
    QString windowName(const QString &title, qint64 pid) const override;

    // What the compositor (and its XWayland) logged so far, and the stage's notes about it.
    QString log() const;
    // Adds a line to the stage's notes.
    void note(const QString &line) const;

private:
    bool startTap();
    // A window as the compositor names it ("Wayland window 'TITLE' of pid PID"), with the tap's
    // pid, where it relays the window's client, made that client's own.
    QString untapped(const QString &window) const;
    // The name of the stage's own connection to its session bus.
    QString busName() const { return QStringLiteral("redpulse-stage:") + directory(); }
    // What the compositor reaches of the stage, and the compositor.
    class Host;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<Compositor> m_compositor;
    QString m_tapSocket;
};

#endif // WAYLANDSTAGE_H

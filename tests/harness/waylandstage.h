#ifndef WAYLANDSTAGE_H
#define WAYLANDSTAGE_H

#include "stage.h"

#include <QImage>
#include <QStringList>

// The desktop stage as a Wayland desktop: a headless compositor on a socket in the stage's
// private directory instead of the X server and window manager, natively or with the
// compositor's own XWayland, beside the stage's recording sound server.
//
// - weston (pixman renderer, desktop shell) loads the westonclose module, which closes windows
//   as the desktop does for its user; screenshots through weston-screenshooter.
// - sway (headless wlroots backend, pixman renderer) refuses to run as root, so it runs as
//   nobody with a runtime directory of its own; screenshots with grim, closing with its `kill`
//   command.
// - kwin_wayland (--virtual) runs from a copy when this machine refuses its file capabilities;
//   screenshots through its ScreenShot2 D-Bus interface, closing with a KWin script.
// - gnome-shell (--headless --wayland) with private session and system buses and an extension
//   of ours that closes windows; screenshots through org.gnome.Shell.Screenshot. It starts in
//   its overview, which the stage closes as its user's first action would.
class WaylandStage : public Stage
{
public:
    enum class Compositor { Weston, Sway, KWin, GnomeShell };
    enum class Path { Native, XWayland };
    // weston's desktop shell (its panel, and windows placed by it), or its kiosk shell (every
    // window full screen, no panel).
    enum class Shell { Desktop, Kiosk };

    // weston, as before: `outputSize` in logical pixels; the output has `scale` device pixels
    // to each of them.
    WaylandStage(Path path, const QSize &outputSize, int scale = 1, bool soundServer = true);
    // `options.screenSize` is the output's logical size, the sound fields are the stage's;
    // xServer and windowManager are forced off, the buses on where the compositor needs them.
    // gnome-shell's output has no scale but 1.
    WaylandStage(Compositor compositor, Path path, const Stage::Options &options, int scale = 1);
    ~WaylandStage() override;
    WaylandStage(const WaylandStage &) = delete;
    WaylandStage &operator=(const WaylandStage &) = delete;

    // Before start(); the desktop shell unless set.
    void setShell(Shell shell) { m_shell = shell; }
    Shell shell() const { return m_shell; }

    bool start() override;

    // "weston", "sway", "kwin_wayland", "gnome-shell".
    static QString compositorName(Compositor compositor);
    // The compositor's name and its version, e.g. "sway 1.7"; known once started.
    QString version() const { return m_version; }
    // When start() failed because this machine's compositor cannot do what the stage needs of
    // it (as KWin 6 without OpenGL takes no screenshots), why; empty otherwise.
    QString unavailable() const { return m_unavailable; }

    // The stage's environment on this desktop: natively, through Qt's wayland platform; or with
    // both WAYLAND_DISPLAY and DISPLAY set, as on a desktop running XWayland, and the platform
    // left to Qt's default (xcb).
    QProcessEnvironment environment() const override;

    // Whether screenshot() gives exactly the pixels the output shows.
    bool screenshotLossless() const;
    // What the output shows, in device pixels; null, with errorString() saying why, on failure.
    QImage screenshot();

    // Has the compositor ask every window on screen to close, with the request its close
    // shortcut sends (xdg_toplevel.close, or WM_DELETE_WINDOW for an XWayland window). Returns
    // the windows asked, each as "Wayland|XWayland window 'TITLE' of pid PID"; each is also
    // logged with that text after "closed ".
    QStringList closeWindows();

    // What the compositor (and its XWayland) logged so far, and the stage's notes about it.
    QString log() const;

    Compositor compositor() const { return m_compositor; }
    Path path() const { return m_path; }
    int scale() const { return m_scale; }

private:
    bool startWeston();
    bool startSway();
    bool startKWin();
    bool startGnomeShell();
    bool startFailed(const QString &what);
    QString logTail() const;
    void note(const QString &line) const;
    QString logName() const;
    QString busName() const;
    QImage swayShot();
    QImage kwinShot();
    QImage gnomeShot();
    QStringList swayClose();
    QStringList kwinClose();
    QStringList gnomeClose();
    QStringList westonClose();
    // Runs a short helper to its end; its standard output, or a null array (and fail()).
    QByteArray run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &env, int timeout = 10000);

    Compositor m_compositor;
    Path m_path;
    int m_scale;
    QString m_socket; // absolute
    Shell m_shell = Shell::Desktop;
    QString m_xDisplay;
    QString m_xAuthority;
    QString m_version;
    QString m_unavailable;
    QString m_ipc; // sway's IPC socket
    QProcess *m_process = nullptr;
    int m_shots = 0;
};

#endif // WAYLANDSTAGE_H

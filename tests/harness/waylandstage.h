#ifndef WAYLANDSTAGE_H
#define WAYLANDSTAGE_H

#include "stage.h"

#include <QImage>

// The desktop stage as a Wayland desktop: a headless weston (pixman renderer, desktop shell) on
// a socket in the stage's private runtime directory instead of the X server and window manager,
// optionally with XWayland, beside the stage's recording sound server. weston loads the
// westonclose module, so that tests can have it close windows as the desktop does for its user.
class WaylandStage : public Stage
{
public:
    enum class Path { Native, XWayland };
    // weston's desktop shell (its panel, and windows placed by it), or its kiosk shell (every
    // window full screen, no panel).
    enum class Shell { Desktop, Kiosk };

    // `outputSize` in logical pixels; the output has `scale` device pixels to each of them.
    WaylandStage(Path path, const QSize &outputSize, int scale = 1, bool soundServer = true);

    // Before start(); the desktop shell unless set.
    void setShell(Shell shell) { m_shell = shell; }
    Shell shell() const { return m_shell; }

    bool start() override;

    // The stage's environment on this desktop: natively, through Qt's wayland platform; or with
    // both WAYLAND_DISPLAY and DISPLAY set, as on a desktop running XWayland, and the platform
    // left to Qt's default (xcb).
    QProcessEnvironment environment() const override;

    // What the output shows, in device pixels, through weston's screenshot protocol; null, with
    // errorString() saying why, on failure.
    QImage screenshot();

    // Has the compositor ask every window on screen to close. weston logs each request as
    // "westonclose: closed Wayland|XWayland window 'TITLE' of pid PID".
    void closeWindows() const;

    // What weston and XWayland have logged so far.
    QString log() const;

    Path path() const { return m_path; }
    int scale() const { return m_scale; }

private:
    QString logTail() const;

    Path m_path;
    int m_scale;
    Shell m_shell = Shell::Desktop;
    QString m_xDisplay;
};

#endif // WAYLANDSTAGE_H

#ifndef WLROOTS_H
#define WLROOTS_H

#include "desktops/compositor.h"

// What the wlroots compositors (sway, cage, labwc, wayfire) share: they refuse to run as root, so
// each runs as nobody with a runtime directory of its own that the program reaches by its
// absolute socket path; headless wlroots drawing with pixman, no input devices; screenshots with
// grim, through wlroots' screencopy; closing the focused window with the compositor's own key
// binding, pressed on a virtual keyboard (wtype), for those that have no other way.
class WlrootsCompositor : public Compositor
{
public:
    using Compositor::Compositor;
    QImage screenshot() override;

protected:
    // Makes the runtime directory, owned by the compositor's user.
    bool makeRuntime();
    // Starts `arguments` (the compositor's command line) as its user in that runtime directory,
    // with `extra` in the environment; the service's process id is the compositor's.
    bool startAsUser(const QStringList &arguments, const QProcessEnvironment &extra = {});
    // The runtime directory, and the file in it where what the compositor starts writes DISPLAY.
    QString runtime() const;
    QString displayFile() const { return runtime() + QStringLiteral("/display"); }
    // A shell command for the compositor to run at once, as a desktop's session does by the time
    // its user starts a program: writes its DISPLAY into displayFile().
    QString writeDisplay() const;
    // Whether its Wayland socket (named by wlroots) exists; sets the clients' WAYLAND_DISPLAY.
    bool hasSocket();
    // Waits until its XWayland is up and takes X clients of the program's user (root) too, which
    // it lets in as its own user, and its window manager is up.
    bool waitForXWayland();
    // Presses the compositor's close binding, Alt+F4, on a virtual keyboard (wtype) once the
    // focused window is the only one, full screen, as wlr-foreign-toplevel (wlrctl) reports it;
    // the window asked, named as WaylandStage::windowName() names it, or none (and fail()).
    QStringList closeWithAltF4();
    // For a compositor that sets no output mode of its own: true if the row's output is
    // wlroots' headless one, else false and fail().
    bool onHeadlessOutput();

private:
    QStringList asUser(const QString &program, const QStringList &arguments) const;
    // The processes connected to the compositor's Wayland socket (its clients), by the kernel's
    // account of each connection's peer; and on its XWayland, the focused window's process.
    QList<qint64> clientPids();
    qint64 focusedXPid(QString *title);
};

#endif // WLROOTS_H

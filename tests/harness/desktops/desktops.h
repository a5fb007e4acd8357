#ifndef DESKTOPS_H
#define DESKTOPS_H

#include "bounds.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Compositor;
class WaylandStage;

// PipeWire at its default clock (48 kHz: a 44.1 kHz stream is resampled), or allowed to run the
// graph at 44.1 kHz too, as `default.clock.allowed-rates = [ 44100 48000 ]` does.
enum class SoundServer { PulseAudio, PipeWire, PipeWireAt44100 };
// How rows of the desktops table name a sound server.
inline const char *soundServerName(SoundServer sound)
{
    switch (sound) {
    case SoundServer::PulseAudio:
        return "pulseaudio";
    case SoundServer::PipeWire:
        return "pipewire";
    case SoundServer::PipeWireAt44100:
        return "pipewire-44100";
    }
    return "";
}

// Where a program runs: on an X server beside a window manager, on a Wayland compositor through
// Qt's wayland platform, or on that compositor's XWayland.
enum class Session { X11, Wayland, XWayland };
// How a user closes the window there: on X11 the EWMH close request, as a task bar or the window
// manager's close shortcut sends it, or i3's `kill`, as its close binding runs it; on Wayland the
// compositor's own close request.
enum class CloseAction { Request, I3Kill, Compositor };

// One desktop the harness runs, as its session starts it from its Debian packages: an X11 window
// manager (the stage starts it on its X server and waits until it manages a window of ours and,
// where it composites, owns the compositing selection), or a Wayland compositor (its Compositor
// class, in compositors/, starts it and says when it is ready).
struct Desktop
{
    // How it is named in test names: "openbox", "gnome-shell".
    const char *key = nullptr;
    // Its program, the name of its service and log in the stage's directory.
    const char *program = nullptr;
    // Its arguments as its session gives them; "{config}" stands for the path of a file the
    // stage writes `config` into.
    QStringList arguments;
    QByteArray config;
    // What it calls itself: an X11 window manager on the root window (EWMH), a compositor at the
    // start of WaylandStage::version().
    const char *name = nullptr;
    // What its session sets XDG_CURRENT_DESKTOP to, if anything.
    const char *currentDesktop = nullptr;
    // Whether it composites: an X11 window manager is ready once it owns the compositing
    // selection (EWMH _NET_WM_CM_Sn) too, as KWin and xfwm4 take it after they manage windows.
    bool composites = false;
    // Whether its compositing, in software here, shows a window's frames late now and then, and
    // each screenshot costs it a frame of its own.
    bool lateFrames = false;
    // The private buses it needs: a session bus, and a system bus with a login manager's name.
    bool sessionBus = false;
    bool systemBus = false;
    // It refuses to run as root, or warns a session that does: the stage runs it as an
    // unprivileged user.
    bool unprivileged = false;
    // It starts in an overview that shows windows as thumbnails, which the stage leaves first.
    bool overview = false;
    CloseAction close = CloseAction::Request;
    // Whether anything but the program can close its window natively (a kiosk has no close).
    bool closesNativeWindows = true;
    // The only output size a compositor has, where it has no way to set one; else invalid.
    QSize outputSize;
    // Whether the stage can give its output a scale other than 1.
    bool scales = true;
    // How long it may show a new window unplaced or in its opening animation.
    qint64 settleTime = Bounds::settle;
    // The sound servers its rows of the desktops table run with.
    QVector<SoundServer> sounds {SoundServer::PulseAudio};
    // The Debian releases (codenames) that package it.
    QStringList releases {QStringLiteral("bookworm"), QStringLiteral("trixie")};
    // A Wayland compositor's implementation, and whether it has an XWayland; null on X11.
    std::unique_ptr<Compositor> (*makeCompositor)(WaylandStage &stage) = nullptr;
    bool xwayland = true;

    bool isCompositor() const { return makeCompositor != nullptr; }
    // Whether the running system's release packages it: /etc/os-release's VERSION_CODENAME, or
    // REDPULSE_RELEASE where set; true where neither names a release.
    bool onRunningRelease() const;
};

// What compositing in software on two cores means for a desktop: its frames are late now and
// then, and it may show a new window unplaced or in its opening animation for a while (KWin first
// maps it at its own size; mutter and gnome-shell fade and scale it in, 250 to 1000 ms on two
// loaded cores).
inline void compositesInSoftware(Desktop *desktop)
{
    desktop->composites = true;
    desktop->lateFrames = true;
    desktop->settleTime = Bounds::compositedSettle;
}

namespace Desktops {
// The X11 window managers (desktops.cpp).
extern const Desktop openbox, xfwm4, i3, kwinX11, mutter, gnomeShellX11;
const QVector<const Desktop *> &windowManagers();
// The Wayland compositors, each in its file in compositors/.
extern const Desktop weston, sway, kwinWayland, gnomeShellWayland, cage;
const QVector<const Desktop *> &compositors();
// The installed weston's `weston --version` ("weston 10.0.1"), and its major version, or 0.
QString westonVersion();
int westonMajor();
// The running system's release, as onRunningRelease() reads it.
QString runningRelease();
} // namespace Desktops

#endif // DESKTOPS_H

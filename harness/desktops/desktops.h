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
class CompositorHost;
class WindowManager;
class WindowManagerHost;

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

// What a desktop cannot do here, each with its reason, declared on its row and nowhere else: the
// suites skip the cases that need it, saying this. Empty where it can.
struct Cannot
{
    // Close its windows natively: nothing but the program ends its window (a kiosk).
    QString close;
    // Give its output the scale the stage asks for: the scale its output reports instead is the
    // cue, found once it runs.
    QString scale;
    // Run on this machine at all: the cue its start finds (in its log, or its exit).
    QString run;
};

// One desktop the harness runs, as its session starts it from its Debian packages: an X11 window
// manager (its WindowManager class starts it on the stage's X server, says when it is ready and
// closes windows as its user does) or a Wayland compositor (its Compositor class, the same on a
// Wayland stage, and takes screenshots). Each is one file in desktops/, which registers its rows
// here with a Desktops::Registrar.
struct Desktop
{
    // How it is named in test names: "openbox", "gnome-shell".
    const char *key = nullptr;
    // Its program, the name of its service and log in the stage's directory.
    const char *program = nullptr;
    // What it calls itself: an X11 window manager on the root window (EWMH), a compositor at the
    // start of WaylandStage::version().
    const char *name = nullptr;
    // Its place in its half of the table, which orders the suites' rows.
    int place = 0;
    // What its session sets XDG_CURRENT_DESKTOP to, if anything.
    const char *currentDesktop = nullptr;
    // Whether it composites: an X11 window manager is ready once it owns the compositing
    // selection (EWMH _NET_WM_CM_Sn) too, as KWin and xfwm4 take it after they manage windows.
    bool composites = false;
    // Whether its compositing, in software here, shows a window's frames late now and then, and
    // each screenshot costs it a frame of its own: its rows run alone.
    bool lateFrames = false;
    // The private buses it needs: a session bus, and a system bus with a login manager's name.
    bool sessionBus = false;
    bool systemBus = false;
    // What it cannot do here, and why.
    Cannot cannot;
    // The only output size a compositor has, where it has no way to set one; else invalid.
    QSize outputSize;
    // Whether the stage can give its output a scale other than 1, and one that is no whole number.
    bool scales = true;
    bool fractionalScales = false;
    // How long it may show a new window unplaced or in its opening animation.
    qint64 settleTime = Bounds::settle;
    // The sound servers its rows of the desktops table run with.
    QVector<SoundServer> sounds {SoundServer::PulseAudio};
    // The Debian releases (codenames) that package it.
    QStringList releases {QStringLiteral("bookworm"), QStringLiteral("trixie")};
    // Its implementation: an X11 window manager's, or a Wayland compositor's and whether it has
    // an XWayland.
    std::unique_ptr<WindowManager> (*makeWindowManager)(WindowManagerHost &stage) = nullptr;
    std::unique_ptr<Compositor> (*makeCompositor)(CompositorHost &stage) = nullptr;
    bool xwayland = true;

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

// One row of the desktops table: a desktop in a session with a sound server, named
// "SESSION KEY SOUND" ("x11 openbox pipewire-44100"), as the desktops suite and the soak name it.
struct DesktopRow
{
    QString name;
    Session session;
    const Desktop *desktop;
    SoundServer sound;
};

namespace Desktops {
// The table's rows, in its order: each window manager with each sound server it lists, then each
// compositor natively and on its XWayland with each of its sound servers.
QVector<DesktopRow> rows();
// Puts a desktop into the table: each desktop's file has one for each of its rows, a static
// object, so that the file is all it takes.
struct Registrar
{
    explicit Registrar(const Desktop &desktop);
};
// The X11 window managers and the Wayland compositors, each in its place.
const QVector<const Desktop *> &windowManagers();
const QVector<const Desktop *> &compositors();
// One of them by its key, or null.
const Desktop *windowManager(const char *key);
const Desktop *compositor(const char *key);
// The reference desktops, on which the stages run by default.
extern const Desktop openbox;
extern const Desktop weston;
// The installed weston's `weston --version` ("weston 10.0.1"), and its major version, or 0.
QString westonVersion();
int westonMajor();
// The running system's release, as onRunningRelease() reads it.
QString runningRelease();
} // namespace Desktops

#endif // DESKTOPS_H

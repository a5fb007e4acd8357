#ifndef SETUP_H
#define SETUP_H

#include "desktops/desktops.h"

#include <QSize>

#include <memory>
#include <optional>

class Stage;

// weston's desktop shell (its panel, and windows placed by it), or its kiosk shell (every window
// full screen, no panel).
enum class Shell { Desktop, Kiosk };

// What a case's stage is, in one value. Its defaults are the reference desktop's: openbox on an
// X server of the stage's own with a recording PulseAudio server; a case sets what differs, and
// what the desktop needs besides (its buses, its screen size) comes from its row.
struct StageSetup
{
    // A window manager on the stage's X server, or a compositor (then `session` says whether the
    // program runs natively or on its XWayland); null: the X server alone.
    const Desktop *desktop = &Desktops::openbox;
    Session session = Session::X11;
    // The screen, or the compositor's output, in logical pixels; invalid: the desktop's only size
    // where it has one (Desktop::outputSize), else 800x600.
    QSize screen;
    // Device pixels per logical pixel of a compositor's output (1.5 where it scales by fractions).
    qreal scale = 1;
    int depth = 24; // the X server's
    Shell shell = Shell::Desktop; // weston's
    std::optional<SoundServer> sound = SoundServer::PulseAudio;
    bool soundSink = true; // false: the sound server runs with no sink, and nothing records
    // A private session bus even where neither the desktop nor the sound server needs one.
    bool sessionBus = false;

    // A compositor's stage, the program natively on it or on its XWayland.
    static StageSetup wayland(
        const Desktop *compositor = &Desktops::weston, Session session = Session::Wayland)
    {
        StageSetup setup;
        setup.desktop = compositor;
        setup.session = session;
        return setup;
    }

    bool onWayland() const { return session != Session::X11; }
    QSize screenSize() const
    {
        if (screen.isValid())
            return screen;
        return desktop && desktop->outputSize.isValid() ? desktop->outputSize : QSize(800, 600);
    }
};

// The stage for `setup`, not started: an X11 Stage, or a WaylandStage.
std::unique_ptr<Stage> makeStage(const StageSetup &setup);

#endif // SETUP_H

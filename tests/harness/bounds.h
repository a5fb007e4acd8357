#ifndef BOUNDS_H
#define BOUNDS_H

// The figures the suites hold the program to, declared once. Times are milliseconds; "after
// launch" is from just before the program is forked.
#include <QtGlobal>

namespace Bounds {

// The program's time limit: it ends on the first frame painted past it.
constexpr qint64 limit = 15000;

// A run ends by itself this long after launch, on a quiet machine (sharing its two cores with one
// other run at most).
constexpr qint64 endEarliest = limit;
constexpr qint64 endLatest = 15300;
// Natively under kwin_wayland the program's start-up, before its clock starts, takes 150-350 ms
// longer than elsewhere (15.19-15.35 s measured on two cores), and its end comes that much later.
constexpr qint64 kwinNativeEndLatest = 15500;
// Natively under gnome-shell 48 (Debian 13) the end comes as late: 15.30-15.43 s measured in
// seven runs on six cores, where through its XWayland, and natively under gnome-shell 43, it
// stays within endLatest. Only the release that needs it gets it.
constexpr qint64 gnomeShell48NativeEndLatest = 15500;
// In a build instrumented with the sanitizers, which starts slower (15.4-15.5 s measured).
constexpr qint64 sanitizedEndLatest = 16000;
// With every core kept busy by other processes.
constexpr qint64 loadedEndLatest = 16000;

// A close through the window system, or a terminating signal, ends the run this soon after it.
constexpr qint64 closeLatest = 2000;

// The sound's first sample is played no sooner than the program is launched: the recording's
// start is taken from its earliest block, which can arrive late but never early, so a measured
// start is never before the true one.
constexpr qint64 soundStartEarliest = 0;
constexpr qint64 soundStartLatest = 250;
// Through PipeWire, whose session manager links each new stream to its sink before it plays:
// 147-264 ms measured on two cores with the rest of the machine busy.
constexpr qint64 pipeWireSoundStartLatest = 500;
// Natively on Wayland, Qt's wayland platform sets up EGL (Mesa, with LLVM) on the GUI thread as
// the window is created, right after the sound request, and each step of the sound's set-up
// waits for that thread: 85-370 ms after launch on two cores, 1.5 s on two overloaded ones.
constexpr qint64 nativeWaylandSoundStartLatest = 2000;
// On a Wayland desktop's rows of the desktops table, natively or through XWayland: the
// compositor's screenshots are taken beside the program's start there (303 ms seen through
// XWayland on two busy cores).
constexpr qint64 compositedSoundStartLatest = nativeWaylandSoundStartLatest;

// The pulse's period, and how far the period fitted to a run's screenshots may be off it.
constexpr qint64 period = 400;
constexpr double periodTolerance = 0.5;
// The period is fitted to screenshots that span this long at least (25 periods); shorter runs
// are judged at the pulse's period.
constexpr qint64 periodFitSpan = 10000;
// Screenshot time minus diameter, modulo the period: the shortest arc that holds 90% of a run's
// screenshots, and one that holds all of them. Under load, frames and screenshots are late now
// and then, by more than a frame.
constexpr double phaseSpread = 25;
constexpr double wholePhaseSpread = 100;
constexpr double loadedPhaseSpread = 60;
constexpr double loadedWholePhaseSpread = 200;

// Between screenshots of a run: coprime with the period, so that a run samples every phase of the
// pulse by design.
constexpr int shotInterval = 47;

} // namespace Bounds

#endif // BOUNDS_H

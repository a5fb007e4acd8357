#ifndef BOUNDS_H
#define BOUNDS_H

// The figures the suites hold the program to, declared once, each with what it follows from.
// Times are milliseconds (unit ms); a level is a sample's magnitude (unit level, of 32767). The
// program defines its behaviour on its own clock, whose zero each run's frames show
// (recoverClock() in framematch.h); the bounds are on that clock wherever the frames can be
// seen, and "after launch" (from just before the program is forked) only where causality alone
// gives a bound.
#include <QtGlobal>

// Each bound as X(type, name, figure, unit): the namespace below declares them, and the test that
// holds the documents to them (fast/tst_docbounds.cpp) lists them from here.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one list for the constants and their table
#define REDPULSE_BOUNDS(X)                                                                         \
    /* The program's time limit: it quits on the first frame painted with its clock past it. */    \
    X(qint64, limit, 15000, ms)                                                                    \
    /* A window given no frames (minimised, on another workspace, covered) does not see the        \
       limit; the program ends it this long after the limit all the same, on a timer of its own.   \
     */                                                                                            \
    X(qint64, unseenLimit, 1000, ms)                                                               \
    /* The pulse's period: each frame's diameter is its clock time modulo this. */                 \
    X(qint64, period, 400, ms)                                                                     \
    /* The period fitted to a run's frames is searched in steps of this. A right program's fitted  \
       period is as close to the pulse's as its frames' timing places it (periodTolerance() in     \
       framematch/framematch.h: nine in ten frames' lateness over the periods they span), and a step   \
       more. */                                                                                    \
    X(double, periodFitStep, 0.05, ms)                                                             \
    /* The period is fitted to screenshots that span this long at least (25 periods); shorter      \
       runs are judged at the pulse's period. */                                                   \
    X(qint64, periodFitSpan, 10000, ms)                                                            \
    /* From the first frame past the limit (when the program asks to quit) to its exit as its      \
       parent sees it: the toolkit's teardown (the window destroyed, the sound's stream and        \
       context closed, static destructors) and the parent's wake-up. An allowance, not the         \
       program's own figure: measured (see README) as the most a run took on two loaded cores,     \
       with room for a stall. */                                                                   \
    X(qint64, teardown, 250, ms)                                                                   \
    /* Where a client cannot see when frames reach the screen (Wayland), the frame gap assumed:    \
       the program paints when the compositor's frame callback comes, once per repaint of the      \
       output (60 Hz headless outputs, 16.7 ms), and a frame shown at a capture was painted after  \
       the repaint before it; two repaints, and as much again for a repaint late under load. */    \
    X(qint64, unseenFrameGap, 67, ms)                                                              \
    /* How long a test waits for a run before aborting it as hung: not a bound on the program's    \
       behaviour, only twice its limit, so that a hung program is told from a slow one. */         \
    X(qint64, hung, 30000, ms)                                                                     \
    /* A close through the window system, or a terminating signal, ends the run this soon after    \
       it reached the program: it takes a close once the frame it paints is done (a frame, as      \
       long as unseenFrameGap at most), then its teardown; a signal ends it at once. Natively on   \
       Wayland from when the tap sent the close on; on X11 from the request to the window manager, \
       whose delivery is the manager's own, quick beside this. */                                  \
    X(qint64, closeLatest, unseenFrameGap + teardown, ms)                                          \
    /* Losing its display, or being shown again after its limit passed, ends the run this soon:    \
       the toolkit ends its event loop on the X connection's error at once, and a window shown     \
       again paints a frame, which is past the limit. The rest is a loaded machine's delay. */     \
    X(qint64, promptly, 3000, ms)                                                                  \
    /* How long a desktop may show the window before its first true frame, on its clock: openbox,  \
       xfwm4, i3, weston and sway show its first frame at once; the software compositors (KWin,    \
       mutter, gnome-shell) differ in what they do, not in timing alone: KWin first maps it at     \
       its own size, mutter and gnome-shell fade and scale it in (250 to 1000 ms on two loaded     \
       cores). */                                                                                  \
    X(qint64, settle, 300, ms)                                                                     \
    X(qint64, compositedSettle, 2000, ms)                                                          \
    /* A run closed by its desktop is closed once its window has shown frames this long past its   \
       desktop's settling (and not before its close time): 20 frames to judge even at 20 frames    \
       a second, a third of the outputs' 60, however late a loaded machine started it. */          \
    X(qint64, shownBeforeClose, 1000, ms)                                                          \
    /* The sound's first sample is played at most this long after the window's clock started: the  \
       program asks for it before it makes the window, whose making starts the clock; what follows \
       is the toolkit's and the sound server's: the sample loaded and the stream set up on the     \
       toolkit's own threads, the stream started once its prebuffer is full, which the whole       \
       sample fills at once. Measured at most 500 ms after launch on two loaded cores (README);    \
       a request after the window is up, a second later, would start it after this. */             \
    X(qint64, soundStartLatest, 800, ms)                                                           \
    /* The sound was playing at a moment (a run cut short, its sound server killed) when the       \
       recording's last this long before it peaks above playingPeak: the sound hits a beat each    \
       period, each at -6 dBFS or louder (fast/tst_soundfile.cpp), and a beat's peak is far above  \
       that level (-30 dBFS), silence far below it. */                                             \
    X(qint64, playingSpan, 400, ms)                                                                \
    X(int, playingPeak, 1000, level)                                                               \
    /* The limit test's preloaded window clock reads in steps of this from its start: a step that  \
       divides the limit, so that the frame at exactly the limit is painted for a whole step and   \
       the first past it comes one step later, and whose end (limit + step) lies apart from the    \
       unseen limit's timer (limit + unseenLimit) by more than a frame gap and the teardown. */    \
    X(qint64, steppedClockStep, 500, ms)                                                           \
    /* Between screenshots of a run: coprime with the period, so that a run samples every phase of \
       the pulse by design. */                                                                     \
    X(int, shotInterval, 47, ms)                                                                   \
    /* From this long after the window appeared, the X11 probe takes its screenshots back to back, \
       so that the frames around the limit are seen: the clock starts just before the window is    \
       created. */                                                                                 \
    X(qint64, denseAfter, limit - 300, ms)

namespace Bounds {

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): expands the list above
#define REDPULSE_BOUND_CONSTANT(type, name, figure, unit) constexpr type name = figure;
REDPULSE_BOUNDS(REDPULSE_BOUND_CONSTANT)
#undef REDPULSE_BOUND_CONSTANT

} // namespace Bounds

#endif // BOUNDS_H

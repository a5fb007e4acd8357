#ifndef CLOCKFITSIM_H
#define CLOCKFITSIM_H

// Synthetic runs for the clock's recovery (tst_clockfit.cpp): the samples a desktop's screenshots
// would give of a program with a given start, clock rate, frame timing and faults.
#include "framematch/framematch.h"

#include <QMetaType>
#include <QVector>

// A program's run as a desktop would show it: the clock starts `zero` ms after launch and is
// read as `rate` ms per ms, each frame is painted `gap` ms after the one before from `first` on
// and shows `d = t mod period`, until the first frame past `limit`; the run ends `teardown` ms
// after that frame. Every `heldEvery`th frame reaches the screen `held` ms after its clock was
// read and the next is read `stall` ms after it arrived (a paint preempted under load); the rest
// reach it at once. Screenshots every `interval` ms take `grab` ms each and show the latest
// frame on screen at their start, `late` ms later for every `lateEvery`th of them (those
// `lateFor` ms after the window appeared, where set), and every `slowGrabEvery`th takes
// `slowGrab` ms, the next starting after it; from `dense` on they are taken back to back.
struct SimulatedProgram
{
    qint64 zero = 120;
    double rate = 1.0;
    qint64 period = 400;
    qint64 limit = 15000;
    qint64 first = 20; // on the clock
    qint64 gap = 7;
    qint64 teardown = 20;
    qint64 interval = 47;
    qint64 grab = 4;
    qint64 dense = 14700; // after the window appeared
    int lateEvery = 0;
    qint64 late = 0;
    qint64 lateFor = 0;
    int slowGrabEvery = 0;
    qint64 slowGrab = 0;
    int heldEvery = 0;
    qint64 held = 0;
    qint64 stall = 0;
    int offCentre = 0; // diameters shown off by this many (a wrong frame would not match)
};

struct SimulatedRun
{
    QVector<Sample> samples;
    qint64 appearedAt = 0;
    qint64 endedAt = 0;
    qint64 gap = 0; // the longest time between two frames reaching the screen
};

inline SimulatedRun simulate(const SimulatedProgram &program)
{
    // When frames reach the screen, after launch, and the clock times they show.
    QVector<qint64> paints, times;
    SimulatedRun run;
    for (qint64 at = program.zero + program.first;;) {
        const auto t = qint64(double(at - program.zero) * program.rate);
        const bool held = program.heldEvery && times.size() % program.heldEvery == 0;
        const qint64 arrival = held ? at + program.held : at;
        if (!paints.isEmpty())
            run.gap = qMax(run.gap, arrival - paints.last());
        paints.append(arrival);
        times.append(t);
        if (t > program.limit)
            break;
        at = held ? arrival + program.stall : at + program.gap;
    }
    run.appearedAt = program.zero + program.first / 2;
    run.endedAt = paints.last() + program.teardown;
    int n = 0;
    for (qint64 from = run.appearedAt;; ++n) {
        const qint64 grab = program.slowGrabEvery && n % program.slowGrabEvery == 0
            ? program.slowGrab
            : program.grab;
        if (from + grab >= run.endedAt)
            break;
        const bool late = program.lateEvery && n % program.lateEvery == 0
            && (!program.lateFor || from < run.appearedAt + program.lateFor);
        const qint64 shownAt = late ? from - program.late : from;
        int latest = -1;
        for (int i = 0; i < paints.size() && paints.at(i) <= shownAt; ++i)
            latest = i;
        if (latest >= 0) {
            const int d = int(times.at(latest) % program.period) + program.offCentre;
            run.samples.append({from + grab / 2, d, from, from + grab});
        }
        from += from >= run.appearedAt + program.dense ? grab : qMax(grab, program.interval);
    }
    return run;
}

Q_DECLARE_METATYPE(SimulatedProgram)

#endif // CLOCKFITSIM_H

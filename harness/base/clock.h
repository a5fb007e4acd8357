#ifndef CLOCK_H
#define CLOCK_H

#include <QElapsedTimer>

// The monotonic clock, in ms, that every time of the harness is on: QElapsedTimer's, the one the
// program's window clock reads, which compares across processes.
inline qint64 monotonicNow()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

#endif // CLOCK_H

#ifndef CLOCK_H
#define CLOCK_H

// The one clock every time of the instrument is on, in every process: CLOCK_MONOTONIC, which
// QElapsedTimer reads too, and so the program's window clock; it compares across processes.
#include <QtGlobal>

#include <ctime>

inline qint64 monotonicNanos()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// In whole ms, as QElapsedTimer::msecsSinceReference() gives it.
inline qint64 monotonicNow()
{
    return monotonicNanos() / 1000000;
}

// In ms with their fraction, for the bench's figures.
inline double monotonicNowFine()
{
    return double(monotonicNanos()) / 1e6;
}

#endif // CLOCK_H

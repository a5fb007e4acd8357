#ifndef WAIT_H
#define WAIT_H

#include <QtGlobal>

#include <functional>

class QProcess;

// How long the harness waits for a service it started to be ready: a loaded machine's while, not
// a bound on anything the suites judge.
constexpr qint64 serviceReadyTimeout = 20000;

// Polls `ready` every 10 ms until it holds, handling no events: false once `timeout` ms have
// passed, or as soon as `process`, where given, no longer runs.
bool waitUntil(const std::function<bool()> &ready, qint64 timeout, QProcess *process = nullptr);

// The same for as long as `process` runs, at most serviceReadyTimeout.
inline bool waitWhileRunning(const std::function<bool()> &ready, QProcess *process)
{
    return waitUntil(ready, serviceReadyTimeout, process);
}

#endif // WAIT_H

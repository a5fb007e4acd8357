#ifndef PROCESS_H
#define PROCESS_H

#include <QtGlobal>

#include <functional>

class QProcess;

// The monotonic clock, in ms, that every stage's times are on: QElapsedTimer's, which compares
// across processes.
qint64 monotonicNow();
// Waits until `ready`, for as long as `process` runs and at most a loaded machine's while.
bool waitWhileRunning(const std::function<bool()> &ready, const QProcess *process);

#endif // PROCESS_H

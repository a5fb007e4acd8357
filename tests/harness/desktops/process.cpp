/*
 * Polls a condition every 10 ms, giving up after 20 s or once the process is not running.
 */
#include "desktops/process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace {

const int readyTimeout = 20000;

} // namespace

qint64 monotonicNow()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

bool waitWhileRunning(const std::function<bool()> &ready, const QProcess *process)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested first, so it wins even if the process has just exited.
    while (!ready()) {
        if (process->state() != QProcess::Running || clock.elapsed() > readyTimeout)
            return false;
        QThread::msleep(10);
    }
    return true;
}

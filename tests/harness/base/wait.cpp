/*
 * Polls a condition until it holds, time runs out or a given process is not running.
 */
#include "base/wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

bool waitUntil(const std::function<bool()> &ready, qint64 timeout, const QProcess *process)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        // A process still in Starting ends the wait too; null skips this test.
        if ((process && process->state() != QProcess::Running) || clock.elapsed() > timeout)
            return false;
        QThread::msleep(10);
    }
    return true;
}

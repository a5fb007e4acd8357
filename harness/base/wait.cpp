#include "base/wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

bool waitUntil(const std::function<bool()> &ready, qint64 timeout, QProcess *process)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > timeout)
            return false;
        // Waiting on the process rather than sleeping is what notices its end here: without an
        // event loop, its state changes only in a wait for it.
        if (!process)
            QThread::msleep(10);
        else if (process->state() != QProcess::Running || process->waitForFinished(10))
            return false;
    }
    return true;
}

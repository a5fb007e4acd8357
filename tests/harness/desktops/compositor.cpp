/*
 * Gives a compositor its view of the stage and the steps for bringing one up. Settings,
 * environments, log and failures are passed through to m_host, so the state kept here is the
 * process that startService() stores and waitFor() then watches. One-off commands go through
 * run(), which blocks until they end. The free functions below need no compositor object: they
 * read and write files, poll a condition and look for an X window manager.
 */
#include "desktops/compositor.h"

#include "desktops/process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

// After the toolkit's headers: X11's define Bool and Status.
#include "desktops/x11window.h"

#include <X11/Xlib.h>

const Desktop &Compositor::desktop() const
{
    return m_host.desktop();
}

bool Compositor::onXWayland() const
{
    return m_host.onXWayland();
}

int Compositor::scale() const
{
    return m_host.scale();
}

bool Compositor::kioskShell() const
{
    return m_host.kioskShell();
}

QSize Compositor::outputSize() const
{
    return m_host.outputSize();
}

QString Compositor::directory() const
{
    return m_host.directory();
}

QProcessEnvironment Compositor::stageEnvironment() const
{
    return m_host.stageEnvironment();
}

QProcessEnvironment Compositor::clientEnvironment() const
{
    return m_host.clientEnvironment();
}

QString Compositor::sessionBusAddress() const
{
    return m_host.sessionBusAddress();
}

QString Compositor::log() const
{
    return m_host.log();
}

void Compositor::note(const QString &line) const
{
    m_host.note(line);
}

bool Compositor::fail(const QString &message)
{
    return m_host.fail(message);
}

bool Compositor::waitFor(const std::function<bool()> &ready) const
{
    return waitWhileRunning(ready, m_process);
}

QProcess *Compositor::startService(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    // The service is named after the desktop's row, not after `program`, which may differ. A
    // second call replaces m_process, so waitFor() then follows the later process.
    m_process
        = m_host.startService(QString::fromLatin1(desktop().program), program, arguments, env);
    return m_process;
}

QStringList Compositor::windows()
{
    fail(QStringLiteral("%1 tells the stage nothing of its windows").arg(desktop().program));
    return {};
}

bool Compositor::showEmptyWorkspace()
{
    return fail(QStringLiteral("%1 has no workspaces the stage can switch").arg(desktop().program));
}

QString Compositor::busName() const
{
    return QStringLiteral("redpulse-stage:") + directory();
}

bool Compositor::startFailed(const QString &what)
{
    const QStringList lines = log().split(QLatin1Char('\n'));
    // Keeps the last 12 pieces: 40 lines start at index 28, while 5 lines give a negative start
    // that qMax turns into 0, the whole log. One arg() call fills all three places, so a "%1"
    // inside the log stays as it is.
    return fail(QStringLiteral("%1 did not start (%2); its log ends:\n%3")
                    .arg(desktop().program, what,
                        lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'))));
}

// A null result means failure, already reported through fail(); callers test isNull(), not
// isEmpty().
QByteArray Compositor::run(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(directory());
    process.start(program, arguments);
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                     QString::fromLocal8Bit(process.readAllStandardError())));
        return QByteArray();
    }
    // A command that succeeds without output can leave a null array here, so it is swapped for an
    // empty one that is not null.
    QByteArray out = process.readAllStandardOutput();
    if (out.isNull())
        out = QByteArray("");
    return out;
}

bool CompositorFiles::write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString CompositorFiles::read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QByteArray CompositorFiles::source(const QString &name)
{
    QFile file(QStringLiteral(COMPOSITOR_FILES) + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `ready` is asked before the clock is, so even with `ms` 0 it runs at least once. The sleep runs
// no event loop, so `ready` must not wait for events delivered to this thread.
bool waitUntil(const std::function<bool()> &ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool hasWindowManager(const QString &display)
{
    // A display that cannot be opened yet counts as having no manager, so this can be polled while
    // the server starts.
    Display *x = XOpenDisplay(qPrintable(display));
    if (!x)
        return false;
    const bool found = windowManagerUp(x);
    XCloseDisplay(x);
    return found;
}

/*
 * Gives the compositor classes their common half: questions about the output, environments, buses
 * and log go straight to the stage behind m_host, and no answer is cached here. startService()
 * keeps the process it gets and waitFor() watches that process, so a start() launches first and
 * waits after. Failures go through fail(), whose false the caller can return directly.
 */
#include "desktops/compositor.h"

#include "base/files.h"
#include "base/process.h"
#include "base/wait.h"

#include <QProcess>

// After the toolkit's headers: X11's define Bool and Status.
#include "base/x11window.h"

#include <X11/Xlib.h>

const Desktop &Compositor::desktop() const
{
    return m_host.desktop();
}

bool Compositor::onXWayland() const
{
    return m_host.onXWayland();
}

qreal Compositor::scale() const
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
    // The service is named by the row's program, not by `program`, so launching through a wrapper
    // leaves the name unchanged.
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
    return m_host.busName();
}

bool Compositor::startFailed(const QString &what)
{
    // Of 30 lines, mid(18) keeps the last 12; with fewer than 12, qMax() starts at 0. A log that
    // ends in a newline splits into a last empty string, which counts as one of them.
    const QStringList lines = log().split(QLatin1Char('\n'));
    return fail(QStringLiteral("%1 did not start (%2); its log ends:\n%3")
                    .arg(desktop().program, what,
                        lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'))));
}

QByteArray Compositor::run(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeout)
{
    QString error;
    QByteArray out = runToEnd(program, arguments, env, &error, directory(), timeout);
    // Tests for null, not for emptiness: output that is empty but not null goes back without
    // fail().
    if (out.isNull())
        fail(error);
    return out;
}

QByteArray compositorSource(const QString &name)
{
    return readFile(QStringLiteral(COMPOSITOR_FILES) + QLatin1Char('/') + name);
}

bool hasWindowManager(const QString &display)
{
    Display *x = XOpenDisplay(qPrintable(display));
    // A display that cannot be opened counts as one without a window manager, so a caller can ask
    // again.
    if (!x)
        return false;
    const bool found = windowManagerUp(x);
    XCloseDisplay(x);
    return found;
}

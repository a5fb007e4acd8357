#include "desktops/windowmanager.h"

#include "base/files.h"
#include "base/wait.h"
#include "probe/probeclient.h"

#include <QElapsedTimer>
#include <QProcess>

// After the toolkit's headers: X11's define Bool and Status.
#include "base/x11window.h"

#include <X11/Xlib.h>

WindowManager::WindowManager(WindowManagerHost &host)
    : m_host(host)
{ }

bool WindowManager::start()
{
    QProcess *manager = startProgram(arguments());
    return manager && waitUntilReady(manager);
}

QProcess *WindowManager::startProgram(
    const QStringList &arguments, const QProcessEnvironment &extra, bool unprivileged)
{
    const QString name = QString::fromLatin1(desktop().program);
    QProcessEnvironment env = m_host.environment();
    env.insert(extra);
    if (!unprivileged)
        return m_host.startService(name, name, arguments, env);
    return m_host.startService(name, QStringLiteral("unshare"),
        QStringList {QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
            QStringLiteral("--map-group=1000"), name}
            + arguments,
        env);
}

// It announces itself on the root window (EWMH) earlier in its start-up than it manages windows,
// and a window mapped in between is never managed; so map a window of our own, again now and then,
// until the manager has taken it (ICCCM WM_STATE).
bool WindowManager::waitUntilReady(QProcess *manager)
{
    const QString name = QString::fromLatin1(desktop().program);
    Display *display = XOpenDisplay(qPrintable(m_host.display()));
    if (!display)
        return fail(QStringLiteral("cannot open display %1").arg(m_host.display()));
    const Window trial
        = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    QElapsedTimer sinceMap;
    const bool ready = waitWhileRunning(
        [&] {
            if (!sinceMap.isValid() || sinceMap.elapsed() > 250) {
                XMapWindow(display, trial);
                XFlush(display);
                sinceMap.start();
            }
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char *data = nullptr;
            const bool managed = XGetWindowProperty(display, trial, wmState, 0, 2, False,
                                     AnyPropertyType, &type, &format, &count, &after, &data)
                    == Success
                && count > 0;
            if (data)
                XFree(data);
            return managed;
        },
        manager);
    // A compositing manager draws the screen once it owns the screen's compositing selection
    // (EWMH _NET_WM_CM_Sn); KWin and xfwm4 take it after they manage windows, and until then a
    // window may be shown uncomposited, then black.
    const Atom compositing = XInternAtom(
        display, qPrintable(QStringLiteral("_NET_WM_CM_S%1").arg(DefaultScreen(display))), False);
    const bool composited = ready
        && (!desktop().composites
            || waitWhileRunning(
                [&] { return XGetSelectionOwner(display, compositing) != None; }, manager));
    if (ready && !composited)
        qWarning("stage: %s did not start compositing", qPrintable(name));
    XDestroyWindow(display, trial);
    XSync(display, False);

    // The manager that took it is the one asked for, by the name it gives itself (EWMH).
    if (ready)
        windowManagerUp(display, &m_name);
    XCloseDisplay(display);
    if (!ready || !composited)
        return fail(QStringLiteral("the window manager did not start"));
    if (m_name.isEmpty())
        return fail(QStringLiteral("%1 did not name itself on the root window").arg(name));
    return true;
}

qint64 WindowManager::closeWindow()
{
    QString error;
    const qint64 at = Probe::closeRequest(m_host, &error);
    if (at < 0)
        fail(error);
    return at;
}

qint64 WindowManager::pressKeys(const QString &keys)
{
    const qint64 at = Probe::pressKeys(m_host, keys);
    if (at < 0)
        fail(QStringLiteral("the probe's key %1 failed").arg(keys));
    return at;
}

QString WindowManager::writeFile(const QString &name, const QByteArray &text)
{
    QString path = m_host.directory() + QLatin1Char('/') + name;
    if (::writeFile(path, text))
        return path;
    fail(QStringLiteral("cannot write %1").arg(path));
    return QString();
}

bool WindowManager::fail(const QString &message)
{
    return m_host.fail(message);
}

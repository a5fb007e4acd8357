#include "stage/stage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <X11/Xlib.h>

#include "stage/x11window.h"

bool Stage::startWindowManager()
{
    const Desktop &desktop = *m_options.windowManager;
    const QString name = QString::fromLatin1(desktop.program);
    QStringList arguments = desktop.arguments;
    if (!desktop.config.isEmpty()) {
        QFile config(m_dir.filePath(name + QStringLiteral(".config")));
        if (!config.open(QIODevice::WriteOnly)
            || config.write(desktop.config) != desktop.config.size())
            return fail(QStringLiteral("cannot write %1").arg(config.fileName()));
        arguments.replaceInStrings(QStringLiteral("{config}"), config.fileName());
    }
    // gnome-shell tells a user without its display manager, once, that it cannot lock the
    // screen; this desktop's user has been told.
    if (desktop.overview) {
        const QString shown = m_dir.filePath(QStringLiteral("home/.local/share/gnome-shell"));
        QFile told(shown + QStringLiteral("/lock-warning-shown"));
        if (!QDir().mkpath(shown) || !told.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1").arg(told.fileName()));
    }
    QProcessEnvironment env = Stage::environment();
    // No crash handler of KDE's: a crash is the log's to show, not a dialog's.
    env.insert(QStringLiteral("KDE_DEBUG"), QStringLiteral("1"));
    // As the unprivileged user a session has, in a user namespace of its own.
    QProcess *wm = desktop.unprivileged ? startService(name, QStringLiteral("unshare"),
                       QStringList {QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                           QStringLiteral("--map-group=1000"), name}
                           + arguments,
                       env)
                                        : startService(name, name, arguments, env);
    return wm && waitForWindowManager(wm) && (!desktop.overview || closeOverview(wm));
}

// Ready once it manages new windows, composites where it does, and names itself.
bool Stage::waitForWindowManager(const QProcess *wm)
{
    const QString name = QString::fromLatin1(m_options.windowManager->program);
    // Ready once it manages new windows. It announces itself on the root window (EWMH) earlier in
    // its start-up than that, and a window mapped in between is never managed; so map a window
    // of our own, again now and then, until the manager has taken it (ICCCM WM_STATE).
    Display *display = XOpenDisplay(qPrintable(m_display));
    if (!display)
        return fail(QStringLiteral("cannot open display %1").arg(m_display));
    const Window trial
        = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    QElapsedTimer sinceMap;
    const bool ready = waitFor(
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
        wm);
    // A compositing manager draws the screen once it owns the screen's compositing selection
    // (EWMH _NET_WM_CM_Sn); KWin and xfwm4 take it after they manage windows, and until then a
    // window may be shown uncomposited, then black.
    const bool composites = m_options.windowManager->composites;
    const Atom compositing = XInternAtom(
        display, qPrintable(QStringLiteral("_NET_WM_CM_S%1").arg(DefaultScreen(display))), False);
    const bool composited = ready
        && (!composites
            || waitFor([&] { return XGetSelectionOwner(display, compositing) != None; }, wm));
    if (ready && !composited)
        qWarning("stage: %s did not start compositing", qPrintable(name));
    XDestroyWindow(display, trial);
    XSync(display, False);

    // The manager that took it is the one asked for, by the name it gives itself (EWMH).
    if (ready)
        windowManagerUp(display, &m_windowManagerName);
    XCloseDisplay(display);
    if (!ready || !composited)
        return fail(QStringLiteral("the window manager did not start"));
    if (m_windowManagerName.isEmpty())
        return fail(QStringLiteral("%1 did not name itself on the root window").arg(name));
    return true;
}

// A desktop that starts in its overview, which shows windows as thumbnails: leave it as a user's
// first action does, and wait until it stays left.
bool Stage::closeOverview(const QProcess *shell)
{
    const auto call = [this](const QStringList &arguments) {
        QProcess send;
        send.setProcessEnvironment(Stage::environment());
        send.start(QStringLiteral("dbus-send"),
            QStringList {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.gnome.Shell"), QStringLiteral("/org/gnome/Shell")}
                + arguments);
        if (!send.waitForFinished(5000) || send.exitCode() != 0)
            return QByteArray();
        return send.readAllStandardOutput();
    };
    const QStringList get {QStringLiteral("org.freedesktop.DBus.Properties.Get"),
        QStringLiteral("string:org.gnome.Shell"), QStringLiteral("string:OverviewActive")};
    const QStringList set {QStringLiteral("org.freedesktop.DBus.Properties.Set"),
        QStringLiteral("string:org.gnome.Shell"), QStringLiteral("string:OverviewActive"),
        QStringLiteral("variant:boolean:false")};
    // Shown once its start-up animation is over; then closed.
    bool shown = false;
    QElapsedTimer closedFor;
    const bool ready = waitFor(
        [&] {
            const QByteArray state = call(get);
            if (state.contains("boolean true")) {
                shown = true;
                closedFor.invalidate();
                call(set);
            } else if (state.contains("boolean false") && shown) {
                if (!closedFor.isValid())
                    closedFor.start();
                return closedFor.elapsed() >= 500;
            }
            QThread::msleep(50);
            return false;
        },
        shell);
    return ready || fail(QStringLiteral("gnome-shell's overview did not close"));
}

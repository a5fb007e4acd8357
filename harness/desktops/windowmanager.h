#ifndef WINDOWMANAGER_H
#define WINDOWMANAGER_H

#include "base/launcher.h"
#include "desktops/desktops.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// What a window manager asks of the X11 stage that runs it (the stage implements it); programs it
// launches run on the desktop (Launcher).
class WindowManagerHost : public Launcher
{
public:
    // Its row, the stage's directory and X display (":N"), and the environment of the desktop.
    virtual const Desktop &desktop() const = 0;
    virtual QString directory() const = 0;
    virtual QString display() const = 0;
    virtual QProcessEnvironment environment() const = 0;
    virtual QString sessionBusAddress() const = 0;
    // Starts it as the stage's service NAME, logging to NAME.log.
    virtual QProcess *startService(const QString &name, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &env)
        = 0;
    // Records why the stage failed, keeps its directory, and returns false.
    virtual bool fail(const QString &message) = 0;
};

// One X11 window manager as a Stage runs it, on the stage's X server: started as its session
// starts it, ready once it manages a new window, composites where it does, and names itself, and
// closing the program's window as its user does. Each lives in its file beside this one, with its
// Desktop row; what they share is here.
class WindowManager
{
public:
    explicit WindowManager(WindowManagerHost &host);
    virtual ~WindowManager() = default;
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    // Starts it and waits until it is ready; on failure false, and the stage's error says why. By
    // default with arguments() as its only difference.
    virtual bool start();
    // Asks the program's window to close as its user does; when it was asked, or -1 (and the
    // stage's error). By default the EWMH close request a task bar sends (_NET_CLOSE_WINDOW, the
    // probe's close-request), which the manager passes on to the window.
    virtual qint64 closeWindow();
    // What it calls itself on the root window (_NET_SUPPORTING_WM_CHECK's _NET_WM_NAME), once
    // started.
    QString name() const { return m_name; }

protected:
    const Desktop &desktop() const { return m_host.desktop(); }
    WindowManagerHost &host() const { return m_host; }
    // Its arguments as its session gives them.
    virtual QStringList arguments() const { return {}; }
    // Starts its program with `arguments` and `extra` in its environment, its standard error in
    // its log; `unprivileged`: as the unprivileged user of a session, in a user namespace of its
    // own, for a manager that refuses to run as root or warns a session that does.
    QProcess *startProgram(const QStringList &arguments,
        const QProcessEnvironment &extra = QProcessEnvironment(), bool unprivileged = false);
    // Waits until it manages new windows, composites where its row says it does, and names itself.
    bool waitUntilReady(QProcess *manager);
    // Presses a key or chord (the probe's `key`, "Alt_L+F4") on the display, as its user
    // would, where the manager binds its close to keys: when it was pressed, or -1 (and fail()).
    qint64 pressKeys(const QString &keys);
    // Writes a file of its own into the stage's directory: its path, or empty (and fail()).
    QString writeFile(const QString &name, const QByteArray &text);
    bool fail(const QString &message);

private:
    WindowManagerHost &m_host;
    QString m_name;
};

// A window manager's row, before what sets it apart: named in tests by `key`, its program and the
// name it gives itself, with `Implementation` (a WindowManager) starting and closing it.
template<typename Implementation>
Desktop windowManagerRow(const char *key, const char *program, const char *name, int place)
{
    Desktop desktop;
    desktop.key = key;
    desktop.program = program;
    desktop.name = name;
    desktop.place = place;
    desktop.makeWindowManager = [](WindowManagerHost &host) -> std::unique_ptr<WindowManager> {
        return std::make_unique<Implementation>(host);
    };
    return desktop;
}

#endif // WINDOWMANAGER_H

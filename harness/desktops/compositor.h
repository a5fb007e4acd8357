#ifndef COMPOSITOR_H
#define COMPOSITOR_H

#include "desktops/desktops.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

// What a compositor asks of the Wayland stage that runs it (the stage implements it).
class CompositorHost
{
public:
    CompositorHost() = default;
    virtual ~CompositorHost() = default;
    CompositorHost(const CompositorHost &) = delete;
    CompositorHost &operator=(const CompositorHost &) = delete;
    // Its row, and the output the stage asks for: through XWayland or natively, its size in
    // logical pixels and scale, and (for weston) the kiosk shell rather than the desktop shell.
    virtual const Desktop &desktop() const = 0;
    virtual bool onXWayland() const = 0;
    virtual QSize outputSize() const = 0;
    virtual qreal scale() const = 0;
    virtual bool kioskShell() const = 0;
    virtual QString directory() const = 0;
    // The stage's environment less the compositor (its runtime directory, buses, sound server),
    // and the environment of its clients.
    virtual QProcessEnvironment stageEnvironment() const = 0;
    virtual QProcessEnvironment clientEnvironment() const = 0;
    virtual QString sessionBusAddress() const = 0;
    // The name of the stage's own connection to that bus.
    virtual QString busName() const = 0;
    // What the compositor logged so far, with the stage's notes; adds a note.
    virtual QString log() const = 0;
    virtual void note(const QString &line) const = 0;
    // Starts it as the stage's service NAME, logging to NAME.log.
    virtual QProcess *startService(const QString &name, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &env)
        = 0;
    // Records why the stage failed, keeps its directory, and returns false.
    virtual bool fail(const QString &message) = 0;
};

// One Wayland compositor as a WaylandStage runs it, in the manner of a compositor's own test
// modules: started headless on the stage, ready when it takes clients, and asked for screenshots,
// to close windows and, where it can say, which windows it shows where. Each lives in its file
// beside this one, with its Desktop row; what they share is here.
class Compositor
{
public:
    explicit Compositor(CompositorHost &host)
        : m_host(host)
    { }
    virtual ~Compositor() = default;
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    // Starts it and waits until it takes clients, and X clients on its XWayland where asked.
    virtual bool start() = 0;
    // What its output shows, exactly, in device pixels; null (and the stage's error) on failure.
    virtual QImage screenshot() = 0;
    // Asks every window to close as its close shortcut does; see WaylandStage::closeWindows().
    virtual QStringList closeWindows() = 0;
    // Each normal window as it reports it; see WaylandStage::windows(). Not every compositor
    // tells: by default, none and fail().
    virtual QStringList windows();
    // Shows another, empty workspace, as a user switching away does, where it has workspaces: by
    // default, none and fail().
    virtual bool showEmptyWorkspace();

    // WAYLAND_DISPLAY, DISPLAY and XAUTHORITY for its clients; DISPLAY on XWayland only.
    QString waylandDisplay() const { return m_waylandDisplay; }
    QString xDisplay() const { return m_xDisplay; }
    QString xAuthority() const { return m_xAuthority; }
    QString version() const { return m_version; }
    // Why it takes no screenshots on this machine, once started; empty where it does.
    QString noScreenshots() const { return m_noScreenshots; }
    // Why it cannot run on this machine at all, as its start found (its log or its exit); empty
    // where it can, or where it failed for another reason.
    QString cannotRun() const { return m_cannotRun; }

protected:
    const Desktop &desktop() const;
    bool onXWayland() const;
    qreal scale() const;
    // Whether the stage asks for weston's kiosk shell rather than its desktop shell.
    bool kioskShell() const;
    QSize outputSize() const;
    QString directory() const;
    // The stage's environment less the compositor: its runtime directory, buses, sound server.
    QProcessEnvironment stageEnvironment() const;
    // The environment of its clients.
    QProcessEnvironment clientEnvironment() const;
    QString sessionBusAddress() const;
    // The name of the stage's own connection to its session bus.
    QString busName() const;
    QString log() const;
    void note(const QString &line) const;

    // Starts the compositor as the stage's service named by its program, logging to its log.
    QProcess *startService(
        const QString &program, const QStringList &arguments, const QProcessEnvironment &env);
    bool waitFor(const std::function<bool()> &ready) const;
    bool fail(const QString &message);
    // fail() with what was missing and the end of its log.
    bool startFailed(const QString &what);
    // Runs a short helper to its end; its standard output, or a null array (and fail()).
    QByteArray run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &env, int timeout = 10000);

    void setWaylandDisplay(const QString &display) { m_waylandDisplay = display; }
    void setXDisplay(const QString &display) { m_xDisplay = display; }
    void setXAuthority(const QString &file) { m_xAuthority = file; }
    void setVersion(const QString &version) { m_version = version; }
    void setNoScreenshots(const QString &why) { m_noScreenshots = why; }
    void setCannotRun(const QString &why) { m_cannotRun = why; }
    // The compositor's service, once startService() started it.
    const QProcess *process() const { return m_process; }

private:
    CompositorHost &m_host;
    QString m_waylandDisplay;
    QString m_xDisplay;
    QString m_xAuthority;
    QString m_version;
    QString m_noScreenshots;
    QString m_cannotRun;
    QProcess *m_process = nullptr;
};

// A compositor's row, before what sets it apart: named in tests by `key`, its program and version
// by `program`, in its `place` of the table, closing windows its own way through `Implementation`.
template<typename Implementation>
Desktop compositorRow(const char *key, const char *program, int place)
{
    Desktop desktop;
    desktop.key = key;
    desktop.program = program;
    desktop.name = program;
    desktop.place = place;
    desktop.makeCompositor = [](CompositorHost &host) -> std::unique_ptr<Compositor> {
        return std::make_unique<Implementation>(host);
    };
    return desktop;
}

// A file beside the compositors' sources (the GNOME Shell extension, the KWin script).
QByteArray compositorSource(const QString &name);
// An X display's window manager is up once it names its check window on the root.
bool hasWindowManager(const QString &display);

#endif // COMPOSITOR_H

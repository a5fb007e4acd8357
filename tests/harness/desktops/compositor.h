#ifndef COMPOSITOR_H
#define COMPOSITOR_H

#include "stage/waylandstage.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>

// One Wayland compositor as a WaylandStage runs it, in the manner of a compositor's own test
// modules: started headless on the stage, ready when it takes clients, and asked for screenshots,
// to close windows and, where it can say, which windows it shows where. Each lives in its file
// beside this one, with its Desktop row.
class Compositor
{
public:
    explicit Compositor(WaylandStage &stage)
        : m_stage(stage)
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

protected:
    const Desktop &desktop() const { return m_stage.compositor(); }
    bool onXWayland() const { return m_stage.path() == WaylandStage::Path::XWayland; }
    int scale() const { return m_stage.scale(); }
    WaylandStage::Shell shell() const { return m_stage.shell(); }
    QSize outputSize() const { return m_stage.options().screenSize; }
    QString directory() const { return m_stage.directory(); }
    // The stage's environment less the compositor: its runtime directory, buses, sound server.
    QProcessEnvironment stageEnvironment() const { return m_stage.Stage::environment(); }
    // The environment of its clients.
    QProcessEnvironment clientEnvironment() const { return m_stage.environment(); }
    QString sessionBusAddress() const { return m_stage.sessionBusAddress(); }
    // The name of the stage's own connection to its session bus.
    QString busName() const;
    QString log() const { return m_stage.log(); }
    void note(const QString &line) const { m_stage.note(line); }

    // Starts the compositor as the stage's service named by its program, logging to its log.
    QProcess *startService(
        const QString &program, const QStringList &arguments, const QProcessEnvironment &env);
    bool waitFor(const std::function<bool()> &ready) const;
    bool fail(const QString &message) { return m_stage.fail(message); }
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
    // The compositor's service, once startService() started it.
    const QProcess *process() const { return m_process; }

private:
    WaylandStage &m_stage;
    QString m_waylandDisplay;
    QString m_xDisplay;
    QString m_xAuthority;
    QString m_version;
    QString m_noScreenshots;
    QProcess *m_process = nullptr;
};

// A compositor's row, before what sets it apart: named in tests by `key`, its program and version
// by `program`, closing windows its own way through `Implementation`.
template<typename Implementation> Desktop compositorRow(const char *key, const char *program)
{
    Desktop desktop;
    desktop.key = key;
    desktop.program = program;
    desktop.name = program;
    desktop.close = CloseAction::Compositor;
    desktop.makeCompositor = [](WaylandStage &stage) -> std::unique_ptr<Compositor> {
        return std::make_unique<Implementation>(stage);
    };
    return desktop;
}

// Small helpers the compositors share.
namespace CompositorFiles {
bool write(const QString &path, const QByteArray &text);
QString read(const QString &path);
// A file beside the compositors' sources (the GNOME Shell extension, the KWin script).
QByteArray source(const QString &name);
} // namespace CompositorFiles
// Waits, handling nothing else, for at most `ms`.
bool waitUntil(const std::function<bool()> &ready, int ms);
// An X display's window manager is up once it names its check window on the root.
bool hasWindowManager(const QString &display);

#endif // COMPOSITOR_H

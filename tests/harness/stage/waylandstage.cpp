/*
 * Runs a test stage on a Wayland compositor instead of an X server. WaylandStage starts the base
 * Stage, has the chosen Desktop make its Compositor, and then forwards screenshots, window lists
 * and workspace changes to it. Compositor supplies the shared process handling and the answers for
 * desktops that lack a feature. Until start() has made the compositor, the forwarding calls return
 * empty values or record a failure. The free functions at the end poll, probe X displays and list
 * the known desktops.
 */
#include "stage/waylandstage.h"

#include "desktops/compositor.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <X11/Xlib.h>

#include "stage/x11window.h"

#include <algorithm>

#include <sys/stat.h>

namespace {

// What the stage logs about its compositor beside the compositor's own log.
const QString notesName = QStringLiteral("stage-notes.log");

// Runs while the base class is being constructed, before m_waylandOptions exists, so it works from
// the argument. options.compositor is dereferenced here and must already be set.
Stage::Options stageOptions(const WaylandStage::Options &options)
{
    Stage::Options stage;
    stage.screenSize = options.outputSize;
    stage.xServer = false;
    stage.windowManager = nullptr;
    stage.sound = options.sound;
    stage.soundSink = options.soundSink;
    stage.sessionBus = options.compositor->sessionBus;
    stage.systemBus = options.compositor->systemBus;
    return stage;
}

} // namespace

WaylandStage::WaylandStage()
    : WaylandStage(Options())
{ }

WaylandStage::WaylandStage(const Options &options)
    : Stage(stageOptions(options))
    , m_waylandOptions(options)
{ }

WaylandStage::~WaylandStage()
{
    // The compositor holds a reference to this stage, so it goes while the stage is still whole,
    // and before the bus connection is dropped. The connection name must stay the same as the one
    // Compositor::busName() builds.
    m_compositor.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("redpulse-stage:") + directory());
}

// The refusals come before makeCompositor(), so an unsupported path or scale leaves m_compositor
// null. mkdir() returns 0 only when it created the directory, so an existing one keeps its mode.
// The chmod() is needed because the umask cuts the mode given to mkdir(): with umask 022, 01777
// becomes 01755.
bool WaylandStage::start()
{
    if (!Stage::start())
        return false;
    // The compositors bind XWayland's sockets there but, unlike an X server, may not make it.
    if (path() == Path::XWayland && ::mkdir("/tmp/.X11-unix", 01777) == 0)
        ::chmod("/tmp/.X11-unix", 01777);
    if (path() == Path::XWayland && !compositor().xwayland)
        return fail(QStringLiteral("%1 has no XWayland").arg(compositor().program));
    if (scale() != 1 && !compositor().scales)
        return fail(
            QStringLiteral("the stage gives %1 no output scale but 1").arg(compositor().program));
    m_compositor = compositor().makeCompositor(*this);
    return m_compositor->start();
}

QString WaylandStage::version() const
{
    return m_compositor ? m_compositor->version() : QString();
}

QString WaylandStage::noScreenshots() const
{
    return m_compositor ? m_compositor->noScreenshots() : QString();
}

QProcessEnvironment WaylandStage::environment() const
{
    QProcessEnvironment env = Stage::environment();
    if (!m_compositor)
        return env;
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_compositor->waylandDisplay());
    if (path() == Path::Native) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), m_compositor->xDisplay());
        // An empty authority leaves XAUTHORITY as the base environment has it.
        if (!m_compositor->xAuthority().isEmpty())
            env.insert(QStringLiteral("XAUTHORITY"), m_compositor->xAuthority());
    }
    return env;
}

QImage WaylandStage::screenshot()
{
    if (!m_compositor) {
        fail(QStringLiteral("no compositor to take a screenshot of"));
        return QImage();
    }
    // noScreenshots() holds the reason why none can be taken; empty means they can.
    if (!m_compositor->noScreenshots().isEmpty()) {
        fail(m_compositor->noScreenshots());
        return QImage();
    }
    return m_compositor->screenshot();
}

QStringList WaylandStage::closeWindows()
{
    return m_compositor ? m_compositor->closeWindows() : QStringList();
}

bool WaylandStage::showEmptyWorkspace()
{
    return m_compositor ? m_compositor->showEmptyWorkspace()
                        : fail(QStringLiteral("no compositor to switch workspaces on"));
}

QStringList WaylandStage::windows()
{
    if (!m_compositor) {
        fail(QStringLiteral("no compositor to list the windows of"));
        return {};
    }
    return m_compositor->windows();
}

// Fills *reported with the window list, or with the last error if the list is empty, whatever the
// result; it must not be null.
bool WaylandStage::coversOutput(qint64 pid, QString *reported)
{
    const QStringList all = windows();
    *reported = all.isEmpty() ? QStringLiteral("no window (%1)").arg(errorString())
                              : all.join(QStringLiteral("; "));
    // Captures two words after "at" and two after "on", and the window covers the output when both
    // pairs are the same text. For pid 42, "at 0,0 800x600 on 0,0 800x600" matches, while "at 0,0
    // 800x570 on 0,0 800x600" does not. The compositors' windows() lines must keep this format.
    const QRegularExpression window(QStringLiteral("^%1 window '[^']*' of pid %2 at (\\S+ \\S+) on "
                                                   "(\\S+ \\S+)( \\(.*\\))?$")
                                        .arg(path() == Path::Native ? "Wayland" : "XWayland")
                                        .arg(pid));
    return std::any_of(all.begin(), all.end(), [&](const QString &line) {
        const QRegularExpressionMatch match = window.match(line);
        return match.hasMatch() && match.captured(1) == match.captured(2);
    });
}

void WaylandStage::note(const QString &line) const
{
    QFile file(directory() + QLatin1Char('/') + notesName);
    if (file.open(QIODevice::Append))
        file.write(QStringLiteral("stage: %1\n").arg(line).toLocal8Bit());
}

QString WaylandStage::log() const
{
    // The compositor's own log comes first, then the notes; a file that can't be opened adds
    // nothing.
    return CompositorFiles::read(
               directory() + QLatin1Char('/') + compositor().program + QStringLiteral(".log"))
        + CompositorFiles::read(directory() + QLatin1Char('/') + notesName);
}

bool Compositor::waitFor(const std::function<bool()> &ready) const
{
    return Stage::waitFor(ready, m_process);
}

QProcess *Compositor::startService(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    // Kept so that waitFor() can hand this process to the stage along with the condition.
    m_process
        = m_stage.startService(QString::fromLatin1(desktop().program), program, arguments, env);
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
    // Quotes the last 12 pieces: of 30 it skips 18, and qMax keeps the start at 0 for shorter
    // logs. A final newline makes the last piece empty.
    const QStringList lines = log().split(QLatin1Char('\n'));
    return fail(QStringLiteral("%1 did not start (%2); its log ends:\n%3")
                    .arg(desktop().program, what,
                        lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'))));
}

// Returns a null array on failure and a non-null one on success, even if the program printed
// nothing, so callers can tell the two apart with isNull().
QByteArray Compositor::run(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(directory());
    process.start(program, arguments);
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // Also reached after a timeout, when the program may still be running; it has to end
        // before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                     QString::fromLocal8Bit(process.readAllStandardError())));
        return QByteArray();
    }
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
    // COMPOSITOR_FILES has to be a string literal for QStringLiteral to accept it.
    QFile file(QStringLiteral(COMPOSITOR_FILES) + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks ready() before looking at the clock, so it is called at least once even with ms at 0. With
// ms at 25 it asks at about 0, 10, 20 and 30, then gives up.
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

// False means either that the display can't be opened or that no window manager was found on it.
bool hasWindowManager(const QString &display)
{
    Display *x = XOpenDisplay(qPrintable(display));
    if (!x)
        return false;
    const bool found = windowManagerUp(x);
    XCloseDisplay(x);
    return found;
}

const QVector<const Desktop *> &Desktops::compositors()
{
    // Built on the first call and shared afterwards. It stores only addresses, so the descriptors
    // must outlive it, and a new desktop has to be added here to be listed.
    static const QVector<const Desktop *> all {
        &weston, &sway, &kwinWayland, &gnomeShellWayland, &cage};
    return all;
}

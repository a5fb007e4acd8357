/*
 * Runs a stage's desktop as a Wayland compositor on top of what the base class starts, and in a
 * native Wayland session puts a relay, the tap, between launched programs and that compositor.
 * Control passes from start() to the compositor object, which reaches back into the stage through
 * Host for settings, services and errors. Launched programs get the tap's socket from
 * environment(), while tools get the compositor's own from toolEnvironment(). Since the compositor
 * then sees the tap as the client, window lines it reports pass through untapped() to regain the
 * program's pid before anything compares them. A null compositor means start() has not got that
 * far, and the queries cope with it.
 */
#include "stage/waylandstage.h"

#include "base/files.h"
#include "base/wait.h"
#include "desktops/compositor.h"
#include "tap/logreader.h"

#include <QDBusConnection>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>

namespace {

// What the stage logs about its compositor beside the compositor's own log.
const QString notesName = QStringLiteral("stage-notes.log");

} // namespace

// The stage as its compositor reaches it.
class WaylandStage::Host : public CompositorHost
{
public:
    // Built while the stage itself is still under construction, so it may only keep the reference
    // here and not call through it.
    explicit Host(WaylandStage &stage)
        : m_stage(stage)
    { }
    const Desktop &desktop() const override { return m_stage.desktop(); }
    bool onXWayland() const override { return m_stage.session() == Session::XWayland; }
    QSize outputSize() const override { return m_stage.screenSize(); }
    qreal scale() const override { return m_stage.scale(); }
    bool kioskShell() const override { return m_stage.shell() == Shell::Kiosk; }
    QString directory() const override { return m_stage.directory(); }
    // Qualified to bypass the virtual environment(), which would add the display of the very
    // compositor being started.
    QProcessEnvironment stageEnvironment() const override { return m_stage.Stage::environment(); }
    QProcessEnvironment clientEnvironment() const override { return m_stage.toolEnvironment(); }
    QString sessionBusAddress() const override { return m_stage.sessionBusAddress(); }
    QString busName() const override { return m_stage.busName(); }
    QString log() const override { return m_stage.log(); }
    void note(const QString &line) const override { m_stage.note(line); }
    QProcess *startService(const QString &name, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &env) override
    {
        return m_stage.startService(name, program, arguments, env);
    }
    bool fail(const QString &message) override { return m_stage.fail(message); }

private:
    WaylandStage &m_stage;
};

WaylandStage::WaylandStage(const StageSetup &setup)
    : Stage(setup)
    , m_host(std::make_unique<Host>(*this))
{ }

WaylandStage::~WaylandStage()
{
    // The compositor holds a reference to m_host, which calls into this object, so it goes first,
    // while both are whole and before the base destructor runs.
    m_compositor.reset();
    // Qt keeps a named connection in a process-wide table until it is disconnected by name, so it
    // would otherwise outlive the stage.
    QDBusConnection::disconnectFromBus(busName());
}

bool WaylandStage::start()
{
    if (!Stage::start())
        return false;
    if (!setup().onWayland() || !desktop().makeCompositor)
        return fail(QStringLiteral("a Wayland stage needs a compositor and a Wayland session"));
    // The compositors bind XWayland's sockets there but, unlike an X server, may not make it.
    if (session() == Session::XWayland && ::mkdir("/tmp/.X11-unix", 01777) == 0)
        ::chmod("/tmp/.X11-unix", 01777);
    if (session() == Session::XWayland && !desktop().xwayland)
        return fail(QStringLiteral("%1 has no XWayland").arg(desktop().program));
    // Scale 1 passes both checks. Scale 2 needs only `scales`, as qRound(2) equals it; 1.5 rounds
    // to 2, so it needs `fractionalScales` as well.
    if (scale() != 1 && !desktop().scales)
        return fail(
            QStringLiteral("the stage gives %1 no output scale but 1").arg(desktop().program));
    if (scale() != qRound(scale()) && !desktop().fractionalScales)
        return fail(
            QStringLiteral("the stage gives %1 no fractional output scale").arg(desktop().program));
    m_compositor = desktop().makeCompositor(*m_host);
    // The order matters: startTap() asks the running compositor for its display. An XWayland
    // session has no tap, as its programs are X clients.
    markStarted(m_compositor->start() && (session() != Session::Wayland || startTap()));
    return isStarted();
}

// The tap between the programs the stage launches and the compositor: it relays their connections
// unchanged and judges every buffer the program commits, into tap/tap.log.
bool WaylandStage::startTap()
{
    // Without a tap binary the stage still starts. m_tapSocket stays empty, which is how the other
    // methods know that programs connect directly.
    const QString tap = QStringLiteral(TAP_BIN);
    if (tap.isEmpty())
        return true;
    // A display name without a leading slash is relative to XDG_RUNTIME_DIR, so "wayland-1"
    // becomes "<runtime dir>/wayland-1"; the tap is given the full path.
    QString compositor = m_compositor->waylandDisplay();
    if (!compositor.startsWith(QLatin1Char('/')))
        compositor = Stage::environment().value(QStringLiteral("XDG_RUNTIME_DIR"))
            + QLatin1Char('/') + compositor;
    const QString dir = directory() + QStringLiteral("/tap");
    if (::mkdir(QFile::encodeName(dir).constData(), 0755) != 0)
        return fail(QStringLiteral("cannot make %1").arg(dir));
    m_tapSocket = dir + QStringLiteral("/wayland-tap");
    // The program's user reaches it where the compositor runs as another (the wlroots ones).
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    // From here environment() names the tap's own socket, so the tap gets the base environment
    // instead.
    QProcess *process = startService(QStringLiteral("waylandtap"), tap,
        {QStringLiteral("--listen"), m_tapSocket, QStringLiteral("--connect"), compositor,
            QStringLiteral("--out"), dir, QStringLiteral("--name"), QStringLiteral("redpulse")},
        Stage::environment());
    if (!process)
        return false;
    // Programs launched before the socket exists could not connect, so this waits for the log to
    // open with the tap's "listen " line.
    const bool listening
        = waitWhileRunning([&] { return readFile(tapLog()).startsWith("listen "); }, process);
    return listening
        || fail(QStringLiteral("the Wayland tap did not listen: ")
            + QString::fromLocal8Bit(readFile(directory() + QStringLiteral("/waylandtap.log"))));
}

QString WaylandStage::tapLog() const
{
    // Empty means there is no tap; callers test for that before reading.
    return m_tapSocket.isEmpty() ? QString() : directory() + QStringLiteral("/tap/tap.log");
}

// The pid under which the compositor knows a program: the tap's own when connections are relayed,
// else `pid` unchanged.
qint64 WaylandStage::compositorPidOf(qint64 pid) const
{
    const qint64 tap = servicePid(QStringLiteral("waylandtap"));
    return tap > 0 && !m_tapSocket.isEmpty() ? tap : pid;
}

QString WaylandStage::untapped(const QString &window) const
{
    const qint64 tap = servicePid(QStringLiteral("waylandtap"));
    // The title group is greedy, so a title that itself contains "' of pid 5" is still split at
    // the last such text. XWayland lines do not match and are returned as they are.
    static const QRegularExpression named(
        QStringLiteral("^(Wayland window '(.*)' of pid )(\\d+)(.*)$"));
    const QRegularExpressionMatch match = named.match(window);
    if (tap <= 0 || !match.hasMatch() || match.captured(3).toLongLong() != tap)
        return window;
    // The compositor knows the tap as its client: the tap knows which of its own it is, once it
    // has written the lines of the frames before the window was shown.
    qint64 pid = -1;
    Tap::LogReader log(tapLog());
    waitUntil(
        [&] {
            log.update();
            return (pid = log.withTitle(match.captured(2))) > 0;
        },
        2000);
    // With the tap at pid 812 and the program at 900, "Wayland window 'A' of pid 812" becomes "...
    // of pid 900", any trailing text kept. If no client has the title within the two seconds, the
    // line keeps the tap's pid and so will not match the program's.
    return pid > 0 ? match.captured(1) + QString::number(pid) + match.captured(4) : window;
}

QString WaylandStage::version() const
{
    return m_compositor ? m_compositor->version() : QString();
}

QString WaylandStage::noScreenshots() const
{
    // Empty also before there is a compositor, so screenshot() checks for that first.
    return m_compositor ? m_compositor->noScreenshots() : QString();
}

QString WaylandStage::cannotRun() const
{
    return m_compositor ? m_compositor->cannotRun() : QString();
}

QProcessEnvironment WaylandStage::environment() const
{
    QProcessEnvironment env = toolEnvironment();
    // Only this variable differs from toolEnvironment(), which keeps tools' own connections out of
    // the tap's log.
    if (!m_tapSocket.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_tapSocket);
    return env;
}

QProcessEnvironment WaylandStage::toolEnvironment() const
{
    QProcessEnvironment env = Stage::environment();
    if (!m_compositor)
        return env;
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_compositor->waylandDisplay());
    if (session() == Session::Wayland) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), m_compositor->xDisplay());
        if (!m_compositor->xAuthority().isEmpty())
            env.insert(QStringLiteral("XAUTHORITY"), m_compositor->xAuthority());
    }
    return env;
}

// A null image means failure; for the two cases refused here errorString() gives the reason.
QImage WaylandStage::screenshot()
{
    if (!m_compositor) {
        fail(QStringLiteral("no compositor to take a screenshot of"));
        return QImage();
    }
    if (!m_compositor->noScreenshots().isEmpty()) {
        fail(m_compositor->noScreenshots());
        return QImage();
    }
    return m_compositor->screenshot();
}

QStringList WaylandStage::closeWindows()
{
    QStringList closed = m_compositor ? m_compositor->closeWindows() : QStringList();
    for (QString &window : closed)
        window = untapped(window);
    return closed;
}

bool WaylandStage::showEmptyWorkspace()
{
    return m_compositor ? m_compositor->showEmptyWorkspace()
                        : fail(QStringLiteral("no compositor to switch workspaces on"));
}

qint64 WaylandStage::closeWindow(const QString &title, qint64 pid)
{
    // Taken before the request, so it is never later than the close itself and leaves out the time
    // untapped() may wait.
    const qint64 at = monotonicNow();
    const QStringList asked = closeWindows();
    const QStringList window {windowName(title, pid)};
    // The title and pid do not choose the window, they only check what was asked. The lists must
    // be equal, so no window, a second window or another pid each give -1.
    if (asked != window) {
        fail(QStringLiteral("%1 asked [%2] to close, not [%3]")
                 .arg(QLatin1String(desktop().program), asked.join(QStringLiteral("; ")),
                     window.first()));
        return -1;
    }
    return at;
}

QString WaylandStage::windowName(const QString &title, qint64 pid) const
{
    return QStringLiteral("%1 window '%2' of pid %3")
        .arg(QLatin1String(session() == Session::Wayland ? "Wayland" : "XWayland"), title)
        .arg(pid);
}

// An empty list can mean failure as well as no windows.
QStringList WaylandStage::windows()
{
    if (!m_compositor) {
        fail(QStringLiteral("no compositor to list the windows of"));
        return {};
    }
    QStringList all = m_compositor->windows();
    for (QString &window : all)
        window = untapped(window);
    return all;
}

bool WaylandStage::coversOutput(qint64 pid, QString *reported)
{
    const QStringList all = windows();
    *reported = all.isEmpty() ? QStringLiteral("no window (%1)").arg(errorString())
                              : all.join(QStringLiteral("; "));
    const QRegularExpression window(QStringLiteral("^%1 window '[^']*' of pid %2 at (\\S+ \\S+) on "
                                                   "(\\S+ \\S+)( \\(.*\\))?$")
                                        .arg(session() == Session::Wayland ? "Wayland" : "XWayland")
                                        .arg(pid));
    // A line ending "at 0,0 1280x720 on 0,0 1280x720" counts as covering, since the window's two
    // fields equal the output's; "at 0,0 1280x690 on 0,0 1280x720" does not. One such window of
    // `pid` is enough.
    return std::any_of(all.begin(), all.end(), [&](const QString &line) {
        const QRegularExpressionMatch match = window.match(line);
        return match.hasMatch() && match.captured(1) == match.captured(2);
    });
}

void WaylandStage::note(const QString &line) const
{
    // Opened and closed for each line, so log() finds it on disk at once. If the file cannot be
    // opened the note is dropped.
    QFile file(directory() + QLatin1Char('/') + notesName);
    if (file.open(QIODevice::Append))
        file.write(QStringLiteral("stage: %1\n").arg(line).toLocal8Bit());
}

QString WaylandStage::log() const
{
    // The notes follow the whole of the compositor's log, not interleaved by time.
    return QString::fromLocal8Bit(
        readFile(directory() + QLatin1Char('/') + desktop().program + QStringLiteral(".log"))
        + readFile(directory() + QLatin1Char('/') + notesName));
}

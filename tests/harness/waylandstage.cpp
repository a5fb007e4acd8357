/*
 * Starts one of four headless Wayland compositors on a stage, takes screenshots of it and asks its
 * windows to close. start() brings up the base stage and then hands over to one starter per
 * compositor, which launches the service, polls until it can be used and records its socket, X
 * display and version. environment() builds the clients' variables from those, so it is of use
 * after a successful start. Screenshots and close requests branch on the compositor again; KWin
 * and gnome-shell are reached over a session bus connection that the starter opens and later calls
 * look up by busName().
 */
#include "waylandstage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

// Given to weston, KWin and gnome-shell, whose sockets lie in the stage's own runtime directory,
// so it cannot clash with a real desktop's socket of that name. sway's socket is looked up
// instead.
const QString socketName = QStringLiteral("wayland-0");
// What the stage logs about its compositor beside the compositor's own log.
const QString notesName = QStringLiteral("stage-notes.log");
// gnome-shell's extension of ours, and its object on the session bus.
const QString extensionUuid = QStringLiteral("redpulse-stage@redpulse");
// The extension's script in startGnomeShell() spells out this path and the interface name below as
// literals; change them together, or the readiness check never succeeds.
const QString stageObject = QStringLiteral("/io/redpulse/Stage");
const QString stageInterface = QStringLiteral("io.redpulse.Stage");
// sway's user: it refuses to run as root.
const char *const swayUser = "nobody";

// Serves the short constructor: everything but size and sound keeps the base defaults until
// forced() has adjusted it.
Stage::Options stageOptions(const QSize &outputSize, bool soundServer)
{
    Stage::Options options;
    options.screenSize = outputSize;
    options.soundServer = soundServer;
    return options;
}

// Works on a copy and overrides whatever the caller chose for the X server and window manager.
// Buses are just switched on here, never off, so one that the caller asked for stays.
Stage::Options forced(WaylandStage::Compositor compositor, Stage::Options options)
{
    options.xServer = false;
    options.windowManager = false;
    // KWin's scripting and screenshots are on the session bus; gnome-shell needs a system bus
    // too, or its login-manager client ends it.
    if (compositor == WaylandStage::Compositor::KWin)
        options.sessionBus = true;
    if (compositor == WaylandStage::Compositor::GnomeShell)
        options.sessionBus = options.systemBus = true;
    return options;
}

// A short write counts as failure, so a truncated configuration is not handed to a compositor.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A missing or unreadable file reads as empty. Pollers depend on that: "not there yet" and
// "created but not written yet" both mean try again.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// Waits, handling nothing else, for at most `ms`.
bool waitUntil(const std::function<bool()> &ready, int ms)
{
    // Unlike waitFor(), this watches no process, so a compositor that has died costs the full
    // time. The condition is tested at least once, and the limit is checked between tests, not
    // during one.
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// An X display's window manager is up once it names its check window on the root.
bool hasWindowManager(const QString &display)
{
    // Fails as well while the server refuses this user, so access must have been granted before
    // the answer means anything.
    Display *x = XOpenDisplay(qPrintable(display));
    if (!x)
        return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    // Asking for a property that is absent still returns Success, with a count of zero; both
    // conditions are needed.
    const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data)
            == Success
        && count == 1;
    // Xlib allocates the data, even for a result that is then rejected.
    if (data)
        XFree(data);
    XCloseDisplay(x);
    return found;
}

// Builds the arguments for setpriv, which takes what follows its own options as the command to
// run. The supplementary groups are cleared because a change of user and group alone would leave
// the caller's in place.
QStringList asSwayUser(const QString &program, const QStringList &arguments)
{
    return QStringList {QStringLiteral("--reuid=") + QLatin1String(swayUser),
               QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
               // The kernel clears a parent-death signal when the user changes; keep the stage's.
               QStringLiteral("--pdeathsig=keep"), program}
    + arguments;
}

} // namespace

WaylandStage::WaylandStage(Path path, const QSize &outputSize, int scale, bool soundServer)
    : WaylandStage(Compositor::Weston, path, stageOptions(outputSize, soundServer), scale)
{ }

// forced() runs before the base class is constructed, so the base never sees options that would
// start an X server or a window manager.
WaylandStage::WaylandStage(
    Compositor compositor, Path path, const Stage::Options &options, int scale)
    : Stage(forced(compositor, options))
    , m_compositor(compositor)
    , m_path(path)
    , m_scale(scale)
{ }

WaylandStage::~WaylandStage()
{
    // Qt keeps named connections for the whole process, so the one a starter opened has to be
    // dropped by name. For weston and sway none was opened.
    QDBusConnection::disconnectFromBus(busName());
}

// More than a label: the log file is found by this name, so each starter must start its service
// under exactly this string.
QString WaylandStage::compositorName(Compositor compositor)
{
    switch (compositor) {
    case Compositor::Weston:
        return QStringLiteral("weston");
    case Compositor::Sway:
        return QStringLiteral("sway");
    case Compositor::KWin:
        return QStringLiteral("kwin_wayland");
    case Compositor::GnomeShell:
        return QStringLiteral("gnome-shell");
    }
    return QString();
}

QString WaylandStage::logName() const
{
    return compositorName(m_compositor);
}

// The base stage goes first because the starters need its directory, environment and buses. The
// explicit chmod after mkdir is needed because the umask may have removed bits from the mode, and
// the directory has to be writable for other users, such as the one sway runs as.
bool WaylandStage::start()
{
    if (!Stage::start())
        return false;
    // The compositors bind XWayland's sockets there but, unlike an X server, may not make it.
    if (m_path == Path::XWayland && ::mkdir("/tmp/.X11-unix", 01777) == 0)
        ::chmod("/tmp/.X11-unix", 01777);
    // startGnomeShell() passes no scale on, so another value would otherwise be ignored silently.
    if (m_scale != 1 && m_compositor == Compositor::GnomeShell)
        return fail(QStringLiteral("the stage gives gnome-shell no output scale but 1"));
    switch (m_compositor) {
    case Compositor::Weston:
        return startWeston();
    case Compositor::Sway:
        return startSway();
    case Compositor::KWin:
        return startKWin();
    case Compositor::GnomeShell:
        return startGnomeShell();
    }
    return false;
}

// Reads the log at the moment of failure and returns false through fail(), so a starter can return
// its result directly.
bool WaylandStage::startFailed(const QString &what)
{
    return fail(
        QStringLiteral("%1 did not start (%2); its log ends:\n%3").arg(logName(), what, logTail()));
}

// Runs a helper to its end, blocking. A null result means failure, with the reason in
// errorString(); an empty but non-null one means success without output. Callers must test
// isNull(), not isEmpty(), to tell the two apart.
QByteArray WaylandStage::run(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(directory());
    process.start(program, arguments);
    // Covers a program that could not start, one that ran out of time, a crash and a non-zero
    // exit. The kill matters for the time-out and has no effect on a process that has already
    // ended.
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                     QString::fromLocal8Bit(process.readAllStandardError())));
        return QByteArray();
    }
    QByteArray out = process.readAllStandardOutput();
    // Success without output may come back as a null array, which callers would take for failure;
    // swayClose() depends on this for its kill commands.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

bool WaylandStage::startWeston()
{
    // Created before weston starts, because its path is passed in weston's environment.
    // westonClose() later writes its requests into it.
    const QString fifo = directory() + QStringLiteral("/close.fifo");
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return fail(QStringLiteral("cannot create %1").arg(fifo));

    // The base environment, not the override: the compositor must not be told to be a client of
    // its own socket.
    QProcessEnvironment env = Stage::environment();
    env.insert(QStringLiteral("REDPULSE_CLOSE_FIFO"), fifo);
    const QSize size = options().screenSize;
    QStringList arguments = {QStringLiteral("--backend=headless-backend.so"),
        QStringLiteral("--use-pixman"),
        // Lets clients take screenshots.
        QStringLiteral("--debug"), QStringLiteral("--no-config"),
        QStringLiteral("--socket=") + socketName, QStringLiteral("--width=%1").arg(size.width()),
        QStringLiteral("--height=%1").arg(size.height()), QStringLiteral("--scale=%1").arg(m_scale),
        QStringLiteral("--modules=") + QStringLiteral(WESTONCLOSE_MODULE)};
    if (m_path == Path::XWayland)
        arguments << QStringLiteral("--xwayland");
    if (m_shell == Shell::Kiosk)
        arguments << QStringLiteral("--shell=kiosk-shell.so");
    // It logs to standard error, and XWayland, its child, too: both into weston.log.
    m_process = startService(QStringLiteral("weston"), QStringLiteral("weston"), arguments, env);
    if (!m_process)
        return false;
    // Computed from the same runtime directory that weston was given, so the check below looks
    // where the socket will appear.
    m_socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName;

    // Ready once the module listens, the socket exists and, with XWayland, its display is known.
    const QRegularExpression xDisplay(QStringLiteral("xserver listening on display (:\\d+)"));
    // The log is read afresh at each poll. A line "xserver listening on display :1" yields ":1";
    // until it appears the capture is empty and the wait goes on.
    bool ready = waitFor(
        [&] {
            const QString text = log();
            if (m_path == Path::XWayland)
                m_xDisplay = xDisplay.match(text).captured(1);
            return text.contains(QStringLiteral("westonclose: listening"))
                && QFileInfo::exists(m_socket) && (m_path == Path::Native || !m_xDisplay.isEmpty());
        },
        m_process);
    if (ready && m_path == Path::XWayland) {
        // weston starts XWayland for its first X client; a desktop's is running by the time its
        // user starts a program, so have it started, and its window manager with it, now.
        Display *display = XOpenDisplay(qPrintable(m_xDisplay));
        if (display)
            XCloseDisplay(display);
        // A successful connection is not enough: windows mapped before the window manager runs
        // would not be managed, so its log line is awaited too.
        ready = display
            && waitFor([&] { return log().contains(QStringLiteral("created wm")); }, m_process);
    }
    if (!ready)
        return startFailed(QStringLiteral("no socket, module or XWayland"));
    // A separate short run that just prints the version. If it fails, the bare name is used and
    // the start still succeeds.
    const QString version = QString::fromLocal8Bit(
        run(QStringLiteral("weston"), {QStringLiteral("--version")}, env).trimmed());
    m_version = version.isEmpty() ? QStringLiteral("weston") : version;
    return true;
}

// sway as an unprivileged user, in a runtime directory of its own that the program reaches by
// its absolute socket path; headless wlroots drawing with pixman, no input devices.
bool WaylandStage::startSway()
{
    // Checked before anything is changed on disk. The numeric ids are needed for chown below,
    // while setpriv gets the names.
    const passwd *user = ::getpwnam(swayUser);
    const group *nogroup = ::getgrnam("nogroup");
    if (!user || !nogroup)
        return fail(QStringLiteral("no user nobody or group nogroup to run sway as"));
    // The user reaches its files through the stage's directory, which it cannot list.
    const QString runtime = directory() + QStringLiteral("/sway-runtime");
    // Encoded once for the system calls and for the configuration, so that both name the same
    // bytes on disk.
    const QByteArray runtimeName = QFile::encodeName(runtime);
    // Mode 0711 lets the other user pass through the stage's directory to a path it knows. The new
    // directory is closed to all but its owner, so the chown is what lets sway in; it needs root,
    // as does changing the user later.
    if (::chmod(QFile::encodeName(directory()).constData(), 0711) != 0
        || ::mkdir(runtimeName.constData(), 0700) != 0
        || ::chown(runtimeName.constData(), user->pw_uid, nogroup->gr_gid) != 0)
        return fail(QStringLiteral("cannot make %1 for sway's user").arg(runtime));

    // sway's resolution is in device pixels while screenSize is logical. For 800x600 at scale 2
    // this asks for 1600x1200 with scale 2, which leaves clients a logical 800x600.
    const QSize device = options().screenSize * m_scale;
    QByteArray config = QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n")
                            .arg(device.width())
                            .arg(device.height())
                            .arg(m_scale)
                            .toUtf8();
    // A border would take pixels from the window, so a window filling the output would not cover
    // it.
    config += "default_border none\ndefault_floating_border none\n";
    if (m_path == Path::XWayland) {
        // Started at once, as a desktop's is by the time its user starts a program; sway sets
        // DISPLAY for what it runs.
        config += "xwayland force\n";
        // Run by sway's user, hence a file in the runtime directory, which that user owns. The
        // start-up below polls it for the display number.
        config += "exec printenv DISPLAY > " + runtimeName + "/display\n";
    } else {
        // sway offers XWayland by default, so the native path has to switch it off.
        config += "xwayland disable\n";
    }
    const QString configPath = directory() + QStringLiteral("/sway.config");
    if (!writeFile(configPath, config))
        return fail(QStringLiteral("cannot write %1").arg(configPath));

    // Choosing the path here lets swaymsg be pointed at this instance with -s, whatever SWAYSOCK
    // the caller has.
    m_ipc = runtime + QStringLiteral("/ipc.sock");
    QProcessEnvironment env = Stage::environment();
    // Replaces the stage's runtime directory and home by the one directory that sway's user owns.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), runtime);
    env.insert(QStringLiteral("SWAYSOCK"), m_ipc);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    // setpriv execs sway: the service's process id is sway's.
    m_process = startService(QStringLiteral("sway"), QStringLiteral("setpriv"),
        asSwayUser(QStringLiteral("sway"), {QStringLiteral("-c"), configPath}), env);
    if (!m_process)
        return false;

    // Ready once its IPC answers and its Wayland socket (named by wlroots) exists.
    QByteArray version;
    const bool ready = waitFor(
        [&] {
            // Sockets are listed just with the System filter. The pattern's single character
            // leaves out the lock file: "wayland-1" matches, "wayland-1.lock" does not.
            const QStringList sockets = QDir(runtime).entryList(
                {QStringLiteral("wayland-?")}, QDir::System | QDir::Hidden);
            if (sockets.isEmpty() || !QFileInfo::exists(m_ipc))
                return false;
            m_socket = runtime + QLatin1Char('/') + sockets.first();
            // Not run(), because a failure here is expected while sway starts, and run() would
            // record each as the stage's error.
            QProcess msg;
            msg.start(QStringLiteral("swaymsg"),
                {QStringLiteral("-s"), m_ipc, QStringLiteral("-r"), QStringLiteral("-t"),
                    QStringLiteral("get_version")});
            // Bounds one attempt, so a socket that accepts but does not answer cannot hold up the
            // polling for good.
            msg.waitForFinished(5000);
            version = msg.readAllStandardOutput();
            return msg.exitStatus() == QProcess::NormalExit && msg.exitCode() == 0;
        },
        m_process);
    if (!ready)
        return startFailed(QStringLiteral("no socket or IPC"));
    // The reply is the one from the last, successful poll. A missing field leaves just "sway ".
    m_version = QStringLiteral("sway ")
        + QJsonDocument::fromJson(version)
              .object()
              .value(QStringLiteral("human_readable"))
              .toString();

    if (m_path == Path::XWayland) {
        // Its XWayland lets only its own user in; let the program's (root) in too, as its user.
        const QString displayFile = runtime + QStringLiteral("/display");
        // A minimal environment: xhost needs to be found and to know its display, and nothing of
        // the caller's session should reach it.
        QProcessEnvironment xEnv;
        xEnv.insert(QStringLiteral("PATH"), env.value(QStringLiteral("PATH")));
        // Kept across polls, so xhost is repeated until it succeeds once and not again while the
        // window manager is awaited.
        bool allowed = false;
        const bool xReady = waitFor(
            [&] {
                // The shell creates the file before printenv has written to it, so an empty result
                // is normal for a moment.
                m_xDisplay = readFile(displayFile).trimmed();
                if (m_xDisplay.isEmpty())
                    return false;
                if (!allowed) {
                    xEnv.insert(QStringLiteral("DISPLAY"), m_xDisplay);
                    QProcess xhost;
                    xhost.setProcessEnvironment(xEnv);
                    // Runs as sway's user, since that is the user the X server already admits and
                    // so the one able to extend the access list.
                    xhost.start(QStringLiteral("setpriv"),
                        asSwayUser(
                            QStringLiteral("xhost"), {QStringLiteral("+si:localuser:root")}));
                    xhost.waitForFinished(5000);
                    allowed = xhost.exitStatus() == QProcess::NormalExit && xhost.exitCode() == 0;
                }
                // This check connects as the stage's own user, so it can succeed just after access
                // has been granted; hence the order.
                return allowed && hasWindowManager(m_xDisplay);
            },
            m_process);
        if (!xReady)
            return startFailed(QStringLiteral("no XWayland display, access or window manager"));
    }
    return true;
}

// kwin_wayland on its virtual output. It carries a file capability (to raise its limits) that a
// container may refuse to execute; a copy without it runs the same.
bool WaylandStage::startKWin()
{
    // The full path is needed below, to read the file's attributes and to copy it.
    QString program = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (program.isEmpty())
        return fail(QStringLiteral("no kwin_wayland installed"));
    QProcessEnvironment env = Stage::environment();
    // Asking for the version doubles as a test whether the binary can be executed here at all,
    // before the service is started.
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(program, {QStringLiteral("--version")});
    // Just a failure to start leads to the copy; a binary that runs but is slow is not replaced.
    if (!probe.waitForFinished(10000) && probe.error() == QProcess::FailedToStart) {
        // With no buffer and size zero, getxattr returns the attribute's length. A positive value
        // means the file has capabilities; without the attribute the call returns -1.
        const bool capable
            = ::getxattr(QFile::encodeName(program).constData(), "security.capability", nullptr, 0)
            > 0;
        // Some other cause, which a copy would not cure, so it is reported as it is.
        if (!capable)
            return fail(QStringLiteral("cannot run %1: %2").arg(program, probe.errorString()));
        // Its Qt platform plugin insists on the binary's name.
        const QString copy = directory() + QStringLiteral("/kwin/kwin_wayland");
        // QFile::copy takes over contents and permissions but not extended attributes, which is
        // what leaves the capability behind. The subdirectory lets the copy keep its file name.
        if (!QDir(directory()).mkpath(QStringLiteral("kwin")) || !QFile::copy(program, copy))
            return fail(QStringLiteral("cannot copy %1").arg(program));
        const QString why = QStringLiteral("%1 carries file capabilities that this machine "
                                           "refuses to execute (%2); running a copy without them")
                                .arg(program, probe.errorString());
        qInfo("stage: %s", qPrintable(why));
        note(why);
        program = copy;
        // The same object is used again, so the checks and the version below apply to whichever
        // binary will run.
        probe.start(program, {QStringLiteral("--version")});
        probe.waitForFinished(10000);
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return fail(QStringLiteral("%1 --version failed").arg(program));
    // "kwin 5.27.5"
    m_version = QStringLiteral("kwin_wayland ")
        + QString::fromLocal8Bit(probe.readAllStandardOutput())
              .trimmed()
              .section(QLatin1Char(' '), -1);

    const QSize size = options().screenSize;
    QStringList arguments = {QStringLiteral("--virtual"), QStringLiteral("--width"),
        QString::number(size.width()), QStringLiteral("--height"), QString::number(size.height()),
        QStringLiteral("--scale"), QString::number(m_scale), QStringLiteral("--socket"), socketName,
        QStringLiteral("--no-lockscreen")};
    // Written by the command that KWin starts and read by the polling below. The path goes into a
    // single-quoted shell string, so it must not contain a quote.
    const QString displayFile = directory() + QStringLiteral("/kwin-display");
    if (m_path == Path::XWayland) {
        // What it starts once XWayland is up gets DISPLAY, as its session would.
        arguments << QStringLiteral("--xwayland")
                  << QStringLiteral("sh -c 'printenv DISPLAY > %1'").arg(displayFile);
    }
    env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    // Its scripts' print(), logged as category "js", is what closeWindows() reads back.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.debug=true"));
    // The service is named by logName() even when a copy runs, so its log stays where log() looks
    // for it.
    m_process = startService(logName(), program, arguments, env);
    if (!m_process)
        return false;
    m_socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName;

    // Registers the connection under busName(); screenshots and close requests fetch it again by
    // that name instead of connecting anew.
    QDBusConnection bus = QDBusConnection::connectToBus(sessionBusAddress(), busName());
    // Tests the cheap conditions first, then the display, then the bus. Returning true here means
    // "stop waiting", which includes the case where screenshots turn out to be impossible.
    const bool ready = waitFor(
        [&] {
            if (!QFileInfo::exists(m_socket) || !bus.isConnected())
                return false;
            // Inside the poll, because XWayland comes up later than the process does and the file
            // is filled after that.
            if (m_path == Path::XWayland) {
                m_xDisplay = readFile(displayFile).trimmed();
                if (m_xDisplay.isEmpty())
                    return false;
            }
            QDBusMessage introspect = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.freedesktop.DBus.Introspectable"),
                QStringLiteral("Introspect"));
            // Introspection shows whether the method exists without taking a picture. The short
            // time-out keeps one unanswered call from using up the whole wait.
            const QDBusReply<QString> reply = bus.call(introspect, QDBus::Block, 2000);
            if (reply.isValid() && reply.value().contains(QStringLiteral("CaptureArea")))
                return true;
            // KWin 6 composites with QPainter where it has no DRM render node for OpenGL, and
            // then its screenshot effect does not load: no screenshots, however long we wait.
            const QDBusReply<QString> support
                = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                               QStringLiteral("/KWin"), QStringLiteral("org.kde.KWin"),
                               QStringLiteral("supportInformation")),
                    QDBus::Block, 2000);
            // No answer yet, or another kind of compositing: the effect may still load by itself,
            // so keep waiting.
            if (!support.isValid()
                || !support.value().contains(QStringLiteral("Compositing Type: QPainter")))
                return false;
            QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                QStringLiteral("/Effects"), QStringLiteral("org.kde.kwin.Effects"),
                QStringLiteral("loadEffect"));
            load << QStringLiteral("screenshot");
            // An explicit refusal is the proof that is needed. An invalid reply proves nothing,
            // and after a successful load the next poll should find CaptureArea.
            const QDBusReply<bool> loaded = bus.call(load, QDBus::Block, 2000);
            if (!loaded.isValid() || loaded.value())
                return false;
            m_unavailable = QStringLiteral("%1 composites with QPainter here (no DRM render node "
                                           "for OpenGL), and its screenshot effect, which needs "
                                           "OpenGL, does not load: no screenshots to check")
                                .arg(m_version);
            return true;
        },
        m_process);
    // Reported with its own reason and without the log's tail, since the compositor itself did
    // start.
    if (ready && !m_unavailable.isEmpty())
        return fail(m_unavailable);
    return ready || startFailed(QStringLiteral("no socket, screenshots or XWayland"));
}

// gnome-shell as a headless Wayland compositor on one virtual monitor, with an extension of ours
// that closes windows, its settings in a key file of the stage's.
bool WaylandStage::startGnomeShell()
{
    // Everything in the home directory has to be written before the shell is launched, because it
    // reads extensions and settings as it starts.
    const QString home = Stage::environment().value(QStringLiteral("HOME"));
    const QString extension
        = home + QStringLiteral("/.local/share/gnome-shell/extensions/") + extensionUuid;
    const QString settings = home + QStringLiteral("/.config/glib-2.0/settings");
    if (!QDir().mkpath(extension) || !QDir().mkpath(settings))
        return fail(QStringLiteral("cannot make gnome-shell's directories in %1").arg(home));
    // Extensions are modules from release 45 on, scripts before.
    const QString release = QString::fromLocal8Bit(
        run(QStringLiteral("gnome-shell"), {QStringLiteral("--version")}, Stage::environment()))
                                .trimmed()
                                .section(QLatin1Char(' '), -1);
    // From "GNOME Shell 43.9" the last word is "43.9" and the major release 43. If the command
    // failed, the text is empty and toInt() gives 0, which the next test catches.
    const int major = release.section(QLatin1Char('.'), 0, 0).toInt();
    if (major <= 0)
        return fail(QStringLiteral("cannot tell gnome-shell's release"));
    // The shell refuses an extension that does not list its release, so the running one is filled
    // in: for 43 the list is ["43"].
    const QByteArray metadata = R"({"uuid": ")" + extensionUuid.toUtf8()
        + R"(", "name": "redpulse stage", "description": "Closes windows for the tests", )"
          R"("shell-version": [")"
        + QByteArray::number(major) + R"("]})" + '\n';
    // Before release 45 there is no base class to import, so an empty one is declared. That lets
    // the one script body, with its "extends Extension", serve both kinds.
    const QByteArray header = major >= 45
        ? "import Gio from 'gi://Gio';\n"
          "import Meta from 'gi://Meta';\n"
          "import {Extension} from "
          "'resource:///org/gnome/shell/extensions/extension.js';\n"
        : "const { Gio, Meta } = imports.gi;\n"
          "class Extension {}\n";
    // How the shell obtains the object differs too: the newer releases instantiate the default
    // export, the older ones call init().
    const QByteArray footer = major >= 45 ? "export default Stage;\n"
                                          : "function init() {\n    return new Stage();\n}\n";
    // What the close shortcut does: meta_window_delete(), the close request of the window's
    // protocol.
    const QByteArray script = header + R"(
const iface = `<node><interface name="io.redpulse.Stage">
  <method name="CloseWindows"><arg type="as" direction="out" name="closed"/></method>
</interface></node>`;

class Closer {
    CloseWindows() {
        const closed = [];
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_window_type() !== Meta.WindowType.NORMAL)
                continue;
            const kind = window.get_client_type() === Meta.WindowClientType.X11
                ? 'XWayland' : 'Wayland';
            const what = `${kind} window '${window.get_title()}' of pid ${window.get_pid()}`;
            log(`redpulse-stage: closed ${what}`);
            closed.push(what);
            window.delete(global.get_current_time());
        }
        return closed;
    }
}

class Stage extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(iface, new Closer());
        this._object.export(Gio.DBus.session, '/io/redpulse/Stage');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}

)" + footer;
    // The extension has to be enabled here, as no user will do it. Without animations, windows and
    // the overview change at once, so a screenshot does not catch them halfway.
    const QByteArray keyfile = "[org/gnome/shell]\nenabled-extensions=['" + extensionUuid.toUtf8()
        + "']\n\n[org/gnome/desktop/interface]\nenable-animations=false\n"
          // Do not disturb: its banner about running as root would lie over the window.
          "\n[org/gnome/desktop/notifications]\nshow-banners=false\n";
    if (!writeFile(extension + QStringLiteral("/metadata.json"), metadata)
        || !writeFile(extension + QStringLiteral("/extension.js"), script)
        || !writeFile(settings + QStringLiteral("/keyfile"), keyfile))
        return fail(QStringLiteral("cannot write gnome-shell's extension or settings"));

    const QSize size = options().screenSize;
    // The monitor is given as one word, such as 800x600. No scale is passed, since start() has
    // refused any but 1.
    QStringList arguments = {QStringLiteral("--headless"), QStringLiteral("--wayland"),
        QStringLiteral("--virtual-monitor"),
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
        QStringLiteral("--wayland-display=") + socketName};
    // The shell brings up XWayland unless told otherwise, so just the native path needs an option.
    if (m_path == Path::Native)
        arguments << QStringLiteral("--no-x11");
    QProcessEnvironment env = Stage::environment();
    // Settings from the key file: no dconf service.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    m_process = startService(logName(), QStringLiteral("gnome-shell"), arguments, env);
    if (!m_process)
        return false;
    m_socket = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName;

    // Ready once our extension answers on the bus.
    QDBusConnection bus = QDBusConnection::connectToBus(sessionBusAddress(), busName());
    // Calls Get or Set on the shell's OverviewActive property; `arguments` holds what follows the
    // property's name, which is nothing for Get and the new value for Set.
    const auto property = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
            QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
            method);
        message.setArguments(
            QVariantList {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")}
            + arguments);
        return bus.call(message, QDBus::Block, 2000);
    };
    // Needs both the extension's object on the bus and the log line. An overview closed before
    // that line would be opened again by the rest of the start-up.
    bool ready = waitFor(
        [&] {
            if (!QFileInfo::exists(m_socket) || !bus.isConnected())
                return false;
            QDBusMessage introspect
                = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), stageObject,
                    QStringLiteral("org.freedesktop.DBus.Introspectable"),
                    QStringLiteral("Introspect"));
            const QDBusReply<QString> reply = bus.call(introspect, QDBus::Block, 2000);
            return reply.isValid()
                && reply.value().contains(stageInterface)
                // Its start-up ends by opening the overview, after this.
                && log().contains(QStringLiteral("GNOME Shell started at"));
        },
        m_process);
    if (!ready)
        return startFailed(QStringLiteral("no socket or extension"));

    // It opens in its overview; leave it as its user's first action would.
    property(QStringLiteral("Set"), {QVariant::fromValue(QDBusVariant(false))});
    // A successful Set does not show that the overview has gone, so the property is read back
    // until it is false.
    ready = waitFor(
        [&] {
            const QDBusMessage reply = property(QStringLiteral("Get"), {});
            // An error reply must not pass for "closed": converted to a boolean it would also read
            // as false, so the reply's type and arguments are tested first.
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && !qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
        },
        m_process);
    if (!ready)
        return startFailed(QStringLiteral("its overview stayed open"));

    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.gnome.Shell"), QStringLiteral("ShellVersion")});
    // Get wraps its result in a D-Bus variant, so it has to be unwrapped before it can be read as
    // text. The version is informative; start-up does not depend on it.
    const QDBusMessage version = bus.call(get, QDBus::Block, 2000);
    m_version = QStringLiteral("gnome-shell ")
        + (version.arguments().isEmpty()
                ? QString()
                : qdbus_cast<QDBusVariant>(version.arguments().first()).variant().toString());

    if (m_path == Path::XWayland) {
        // mutter has XWayland up before the shell starts, with a cookie of its own.
        m_xDisplay = QRegularExpression(QStringLiteral("Using public X11 display (:\\d+)"))
                         .match(log())
                         .captured(1);
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        // The cookie's file name ends in a varying suffix and begins with a dot, hence the pattern
        // and the Hidden filter.
        const QStringList cookies = QDir(runtime).entryList(
            {QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
        // Both are required: a client that knows the display but has no cookie would be turned
        // away.
        if (m_xDisplay.isEmpty() || cookies.isEmpty())
            return startFailed(QStringLiteral("no XWayland display or cookie"));
        m_xAuthority = runtime + QLatin1Char('/') + cookies.first();
    }
    return true;
}

// The directory is unique to the stage, so several stages in one process do not share a
// connection.
QString WaylandStage::busName() const
{
    return QStringLiteral("redpulse-stage:") + directory();
}

// Reads what the starter found out, so before start() the display variables are empty or name
// nothing. libwayland accepts an absolute path in WAYLAND_DISPLAY, which is how clients reach a
// socket outside their own XDG_RUNTIME_DIR.
QProcessEnvironment WaylandStage::environment() const
{
    QProcessEnvironment env = Stage::environment();
    // weston's socket by its name, as before; the others' by path, sway's being elsewhere.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"),
        m_compositor == Compositor::Weston ? socketName : m_socket);
    // On XWayland the platform is left alone, so the program sees both displays and chooses as it
    // would on a real desktop. The cookie is set for gnome-shell alone, the one starter that fills
    // it in.
    if (m_path == Path::Native) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), m_xDisplay);
        if (!m_xAuthority.isEmpty())
            env.insert(QStringLiteral("XAUTHORITY"), m_xAuthority);
    }
    return env;
}

// Holds for all four routes: PNG files from weston and gnome-shell, PPM from grim and raw pixels
// from KWin.
bool WaylandStage::screenshotLossless() const
{
    return true;
}

// Whichever route is taken, a null image means failure, with the reason in errorString(). The code
// after the switch is weston's.
QImage WaylandStage::screenshot()
{
    switch (m_compositor) {
    case Compositor::Sway:
        return swayShot();
    case Compositor::KWin:
        return kwinShot();
    case Compositor::GnomeShell:
        return gnomeShot();
    case Compositor::Weston:
        break;
    }
    // weston-screenshooter writes into the directory it runs in, naming its file by the second.
    QTemporaryDir dir;
    // Uses the clients' environment, since the tool has to connect to this weston as any client
    // does. Its two output channels are merged so that the error message holds both.
    QProcess shooter;
    shooter.setProcessEnvironment(environment());
    shooter.setWorkingDirectory(dir.path());
    shooter.setProcessChannelMode(QProcess::MergedChannels);
    shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
    if (!shooter.waitForFinished(10000) || shooter.exitStatus() != QProcess::NormalExit
        || shooter.exitCode() != 0) {
        shooter.kill();
        shooter.waitForFinished();
        fail(QStringLiteral("weston-screenshooter failed: ")
            + QString::fromLocal8Bit(shooter.readAll()));
        return QImage();
    }
    // The directory is new, so exactly one file is expected and its name need not be known. The
    // image is loaded into memory before the directory is removed on return.
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    QImage image = files.size() == 1 ? QImage(dir.filePath(files.first())) : QImage();
    if (image.isNull())
        fail(QStringLiteral("weston-screenshooter left %1 files, none readable").arg(files.size()));
    return image;
}

// grim through wlroots' screencopy, as raw PPM: no compression to spend time on.
QImage WaylandStage::swayShot()
{
    // The last "-" sends the image to standard output, so no file has to be named or cleaned up.
    const QByteArray ppm = run(QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")}, environment());
    QImage image = QImage::fromData(ppm, "PPM");
    // A null array means run() has already recorded why; a second message would hide that reason.
    if (image.isNull() && !ppm.isNull())
        fail(QStringLiteral("grim gave %1 bytes, not an image").arg(ppm.size()));
    return image;
}

// KWin writes the raw image into a pipe and describes it in its reply.
QImage WaylandStage::kwinShot()
{
    int fds[2];
    // Close-on-exec keeps both ends out of processes started meanwhile. One that inherited the
    // writing end would hold the pipe open, and the reader would miss the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(QStringLiteral("no pipe for KWin's screenshot"));
        return QImage();
    }
    const QSize size = options().screenSize;
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's writing end: until it is gone, no end of file.
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/org/kde/KWin/ScreenShot2"), QStringLiteral("org.kde.KWin.ScreenShot2"),
            QStringLiteral("CaptureArea"));
        // The area is in logical pixels, and native-resolution asks for device pixels: 800x600 at
        // scale 2 comes back as 1600x1200.
        message << 0 << 0 << uint(size.width()) << uint(size.height())
                << QVariantMap {{QStringLiteral("native-resolution"), true}}
                << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        ::close(fds[1]);
        reply = QDBusConnection(busName()).call(message, QDBus::Block, 10000);
    }
    QByteArray data;
    // After an error nothing may ever be written, so reading is skipped and just the descriptor is
    // closed.
    if (reply.type() == QDBusMessage::ReplyMessage) {
        char buffer[1 << 16];
        pollfd fd = {fds[0], POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole transfer. The loop ends on end of
        // file, an error or a time-out without telling them apart; the size check below catches an
        // image cut short.
        while (::poll(&fd, 1, 10000) > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, int(n));
        }
    }
    ::close(fds[0]);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail(QStringLiteral("KWin's screenshot failed: ") + reply.errorMessage());
        return QImage();
    }
    const auto results = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    // An 800x600 image with a stride of 3200 needs 3200 * 600 = 1920000 bytes; with fewer, QImage
    // would read past the buffer. The product is computed in 64 bits so that it cannot overflow an
    // int.
    if (width <= 0 || height <= 0 || data.size() < qint64(stride) * height) {
        fail(QStringLiteral("KWin's screenshot: %1x%2, stride %3, %4 bytes")
                 .arg(width)
                 .arg(height)
                 .arg(stride)
                 .arg(data.size()));
        return QImage();
    }
    // This QImage constructor borrows the buffer, which dies with this function, so copy() is
    // needed to give the result pixels of its own.
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format)
        .copy();
}

// The shell serves screenshots only to the screenshot tool (and its portals): be it, by name.
QImage WaylandStage::gnomeShot()
{
    // Looks up the connection that startGnomeShell() opened; it does not make a new one.
    QDBusConnection bus(busName());
    // The name stays with the connection after the first screenshot, so later calls find it
    // registered and skip the request.
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Screenshot"))
        && !bus.registerService(QStringLiteral("org.gnome.Screenshot"))) {
        fail(QStringLiteral("cannot own org.gnome.Screenshot: ") + bus.lastError().message());
        return QImage();
    }
    // Counting up gives each shot a file name of its own, so an old picture cannot be mistaken for
    // the new one.
    const QString file = directory() + QStringLiteral("/shot-%1.png").arg(++m_shots);
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell/Screenshot"), QStringLiteral("org.gnome.Shell.Screenshot"),
        QStringLiteral("Screenshot"));
    // No cursor, no flash, then the file that the shell is to write.
    message << false << false << file;
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    // The call can be answered and the screenshot still have failed: the first result is the
    // shell's own success flag.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || !reply.arguments().first().toBool()) {
        fail(QStringLiteral("gnome-shell's screenshot failed: ") + reply.errorMessage());
        return QImage();
    }
    // Loaded completely before the file is deleted, so pictures do not pile up in the stage's
    // directory.
    QImage image(file);
    QFile::remove(file);
    if (image.isNull())
        fail(QStringLiteral("gnome-shell's screenshot %1 is not readable").arg(file));
    return image;
}

// Returns the windows that were asked, not those that are gone: a program may take its time or
// refuse. An empty list can mean no windows or a failed request.
QStringList WaylandStage::closeWindows()
{
    QStringList closed;
    switch (m_compositor) {
    case Compositor::Weston:
        closed = westonClose();
        break;
    case Compositor::Sway:
        closed = swayClose();
        break;
    case Compositor::KWin:
        closed = kwinClose();
        break;
    case Compositor::GnomeShell:
        closed = gnomeClose();
        break;
    }
    return closed;
}

// The request goes through the fifo and the answer comes back through weston's log, so the new
// lines have to be told from those of earlier requests. That is done by counting.
QStringList WaylandStage::westonClose()
{
    const QString prefix = QStringLiteral("westonclose: closed ");
    // Keeps the module's lines except its start-up message. Lines other than "closed" count as
    // well, so an answer that names no window also ends the wait.
    const auto requests = [&] {
        QStringList lines = log().split(QLatin1Char('\n'));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                        [](const QString &line) {
                            return !line.contains(QStringLiteral("westonclose: "))
                                || line.contains(QStringLiteral("listening"));
                        }),
            lines.end());
        return lines;
    };
    // Counted before the request is written; afterwards a quick answer could already be included
    // and would be taken for an old one.
    const int before = requests().size();
    // Without blocking: with weston gone there is no reader, and nothing to close.
    const int fd
        = ::open(QFile::encodeName(directory() + QStringLiteral("/close.fifo")).constData(),
            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    if (::write(fd, "c", 1) != 1)
        qWarning("stage: could not ask weston to close its windows");
    ::close(fd);
    // The module logs all of one request's windows at once.
    QStringList lines;
    // The assignment keeps the very lines that met the condition. With 2 lines before and 4 now,
    // mid(2) below yields the two new ones; after a time-out it yields none.
    waitUntil([&] { return (lines = requests()).size() > before; }, 5000);
    QStringList closed;
    // The prefix is searched for within the line, as the log may put something in front of it; a
    // line without it names no closed window.
    for (const QString &line : lines.mid(before)) {
        const int at = line.indexOf(prefix);
        if (at >= 0)
            closed << line.mid(at + prefix.size());
    }
    return closed;
}

// sway's `kill` (its close shortcut's command) to each view of its tree.
QStringList WaylandStage::swayClose()
{
    // If this fails, the array is null and parses to an empty object, so the walk below finds
    // nothing and the list is empty.
    const QByteArray tree = run(QStringLiteral("swaymsg"),
        {QStringLiteral("-s"), m_ipc, QStringLiteral("-r"), QStringLiteral("-t"),
            QStringLiteral("get_tree")},
        environment());
    QStringList closed;
    // A std::function, because the lambda calls itself and needs a name to do so.
    std::function<void(const QJsonObject &)> visit = [&](const QJsonObject &node) {
        // Outputs, workspaces and plain containers are nodes of the tree too; having both a pid
        // and a shell marks a window.
        if (node.contains(QStringLiteral("pid")) && node.contains(QStringLiteral("shell"))) {
            const bool onX
                = node.value(QStringLiteral("shell")).toString() == QLatin1String("xwayland");
            const QString what
                = QStringLiteral("%1 window '%2' of pid %3")
                      .arg(onX ? QStringLiteral("XWayland") : QStringLiteral("Wayland"),
                          node.value(QStringLiteral("name")).toString())
                      .arg(node.value(QStringLiteral("pid")).toInt());
            // JSON numbers arrive as doubles; converting to an integer keeps a large id from being
            // printed with an exponent, which would not match.
            const QString command = QStringLiteral("[con_id=%1] kill")
                                        .arg(qint64(node.value(QStringLiteral("id")).toDouble()));
            // The command prints little or nothing that matters, so success is judged by the
            // result not being null.
            if (!run(QStringLiteral("swaymsg"), {QStringLiteral("-s"), m_ipc, command},
                    environment())
                     .isNull()) {
                // Noted so that log() records closed windows for sway as it does for the other
                // compositors.
                note(QStringLiteral("closed ") + what);
                closed << what;
            }
        }
        // sway keeps floating windows in an array apart from the tiled ones; without the second
        // they would be missed.
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const auto &child : node.value(QLatin1String(children)).toArray())
                visit(child.toObject());
        }
    };
    visit(QJsonDocument::fromJson(tree).object());
    return closed;
}

// A KWin script, loaded and run through its scripting interface, calls closeWindow() on each
// normal window, which is what its close shortcut does; it prints each before closing it.
QStringList WaylandStage::kwinClose()
{
    // A new name each time, from the counter that screenshots also use. It keeps the script
    // distinct from earlier ones and makes its final "done" line recognisable.
    const QString plugin = QStringLiteral("redpulseclose%1").arg(++m_shots);
    const QString path = directory() + QLatin1Char('/') + plugin + QStringLiteral(".js");
    // The last print marks the end of the list. Without it a run that found no windows could not
    // be told from one still going on.
    const QByteArray script
        // KWin 6 lists its windows by another name.
        = "(workspace.windowList ? workspace.windowList() : workspace.clientList())"
          ".forEach(function (window) {\n"
          "    if (!window.normalWindow)\n"
          "        return;\n"
          "    print('redpulse-stage: closed ' + (window.windowId ? 'XWayland' : 'Wayland')\n"
          "        + \" window '\" + window.caption + \"' of pid \" + window.pid);\n"
          "    window.closeWindow();\n"
          "});\n"
          "print('redpulse-stage: done "
        + plugin.toUtf8() + "');\n";
    if (!writeFile(path, script))
        return {};
    QDBusConnection bus(busName());
    QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
        QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("loadScript"));
    load << path << plugin;
    // The reply is the script's number, needed to address it below; a negative one means it was
    // not loaded.
    const QDBusReply<int> id = bus.call(load, QDBus::Block, 5000);
    if (!id.isValid() || id.value() < 0) {
        fail(QStringLiteral("KWin did not load %1: %2").arg(path, id.error().message()));
        return {};
    }
    // Its object path differs between releases.
    for (const QString &object : {QStringLiteral("/Scripting/Script%1"), QStringLiteral("/%1")}) {
        // For number 3 this tries /Scripting/Script3 and then /3. A path that does not exist gives
        // an error reply, which just leads on to the next.
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), object.arg(id.value()),
                QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run")),
            QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            break;
    }
    const QString done = QStringLiteral("redpulse-stage: done ") + plugin;
    // The script's output reaches the log by way of KWin's standard error, so a finished call does
    // not mean that it can be read yet.
    waitUntil([&] { return log().contains(done); }, 5000);
    QDBusMessage unload = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
        QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("unloadScript"));
    unload << plugin;
    // Done after a time-out as well, so that scripts do not stay loaded in KWin. The reply is not
    // needed.
    bus.call(unload, QDBus::Block, 5000);

    // Read once, so that all the positions below refer to the same text.
    const QString text = log();
    const int end = text.indexOf(done);
    const QString prefix = QStringLiteral("redpulse-stage: closed ");
    QStringList closed;
    // Starts at the previous request's end marker, so windows closed then are not reported again.
    // On the first request there is none, the result is -1 and the search begins at the start of
    // the text.
    int at = text.lastIndexOf(QStringLiteral("redpulse-stage: done "), end - 1);
    // Stops at this request's marker. If that never came, `end` is -1, the condition fails at once
    // and the list stays empty.
    while ((at = text.indexOf(prefix, at + 1)) >= 0 && at < end) {
        const int stop = text.indexOf(QLatin1Char('\n'), at);
        QString what = text.mid(at + prefix.size(), stop - at - prefix.size()).trimmed();
        // qDebug quotes what it prints.
        if (what.endsWith(QLatin1Char('"')))
            what.chop(1);
        closed << what;
    }
    return closed;
}

// The extension returns the list itself, already in the common wording, so no log has to be
// searched. It also logs each window before asking it to close.
QStringList WaylandStage::gnomeClose()
{
    const QDBusReply<QStringList> reply = QDBusConnection(busName()).call(
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), stageObject,
            stageInterface, QStringLiteral("CloseWindows")),
        QDBus::Block, 5000);
    if (!reply.isValid()) {
        fail(QStringLiteral("gnome-shell did not close its windows: ") + reply.error().message());
        return {};
    }
    return reply.value();
}

void WaylandStage::note(const QString &line) const
{
    QFile file(directory() + QLatin1Char('/') + notesName);
    if (file.open(QIODevice::Append))
        file.write(QStringLiteral("stage: %1\n").arg(line).toLocal8Bit());
}

// Joins the two files without sorting by time: the notes come last, whenever they were written.
QString WaylandStage::log() const
{
    return readFile(directory() + QLatin1Char('/') + logName() + QStringLiteral(".log"))
        + readFile(directory() + QLatin1Char('/') + notesName);
}

// Takes the last 12 pieces; of 30 it skips 18, and qMax keeps a shorter log whole. A final newline
// makes the last piece empty, which leaves 11 lines of text.
QString WaylandStage::logTail() const
{
    const QStringList lines = log().split(QLatin1Char('\n'));
    return lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'));
}

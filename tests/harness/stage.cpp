#include "stage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): unistd.h declares it only with
                       // _GNU_SOURCE

namespace {

const int readyTimeout = 20000;

// Variables that would send a child to another display, platform, scale, session or sound server.
const char *const foreignVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
    "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO", "PULSE_SERVER",
    "PULSE_SINK", "PULSE_SOURCE", "PULSE_CLIENTCONFIG", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
    "PULSE_STATE_PATH", "PULSE_CONFIG_PATH", "PULSE_PROP"};

// Kills every process whose environment names the stage ($1) once its input ends, that is when
// the stage closes it or its owner dies; it runs in the background, reparented away from the
// owner, so that whatever kills the owner and its children misses it.
const char keeperScript[] = R"(exec 3<&0 </dev/null >/dev/null 2>&1
(
    trap '' HUP INT QUIT TERM PIPE
    while read -r _ <&3; do :; done
    i=0
    while [ $i -lt 50 ]; do
        pids=$(grep -lzxF "REDPULSE_STAGE=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
        [ -n "$pids" ] || exit 0
        kill -9 $pids
        sleep 0.1
        i=$((i + 1))
    done
) &
)";

// A process that is killed when the process that started it dies, however that dies.
class StageProcess : public QProcess
{
public:
    explicit StageProcess(bool cores = false)
        : m_owner(::getpid())
        , m_cores(cores)
    { }

protected:
    void setupChildProcess() override
    {
        // In the child, before exec: only async-signal-safe calls. An owner that died before the
        // signal was set up has left us to another parent already.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != m_owner)
            ::_exit(127);
        // A crash is rare and seldom comes twice: keep what it leaves (shells start with no
        // cores allowed), as far as the hard limit lets.
        rlimit limit {};
        if (m_cores && ::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    }

private:
    pid_t m_owner;
    bool m_cores;
};

} // namespace

bool Stage::waitFor(const std::function<bool()> &ready, const QProcess *process)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (process->state() != QProcess::Running || clock.elapsed() > readyTimeout)
            return false;
        QThread::msleep(10);
    }
    return true;
}

Stage::Stage()
    : Stage(Options())
{ }

Stage::Stage(const Options &options)
    : m_options(options)
    , m_dir(QDir::tempPath() + QStringLiteral("/redpulse-stage-XXXXXX"))
{
    if (qEnvironmentVariableIsSet("REDPULSE_KEEP_STAGE"))
        keepDirectory();
}

Stage::~Stage()
{
    for (int i = m_launchedProcesses.size() - 1; i >= 0; --i)
        stop(m_launchedProcesses.at(i));
    for (int i = m_services.size() - 1; i >= 0; --i)
        stop(m_services.at(i));
    qDeleteAll(m_launchedProcesses);
    qDeleteAll(m_services);

    if (m_recorder.joinable()) {
        const quint64 one = 1;
        if (::write(m_stopRecorder, &one, sizeof one) != sizeof one)
            qWarning("stage: could not stop the recorder");
        m_recorder.join();
    }
    if (m_stopRecorder >= 0)
        ::close(m_stopRecorder);
    // The keeper kills whatever of ours is left, children of the services included.
    if (m_keeper >= 0)
        ::close(m_keeper);
}

void Stage::keepDirectory()
{
    if (m_dir.autoRemove())
        qInfo("stage: keeping %s", qPrintable(m_dir.path()));
    m_dir.setAutoRemove(false);
}

qint64 Stage::now()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

bool Stage::fail(const QString &message)
{
    m_error = message + QStringLiteral(" (logs in %1)").arg(m_dir.path());
    keepDirectory();
    return false;
}

bool Stage::start()
{
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary directory: %1").arg(m_dir.errorString()));
    if (!startKeeper())
        return false;
    for (const char *sub : {"runtime", "home"}) {
        const QString path = m_dir.filePath(QString::fromLatin1(sub));
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            return fail(QStringLiteral("cannot create %1").arg(path));
    }
    QFile config(m_dir.filePath(QStringLiteral("client.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write("autospawn = no\n") < 0)
        return fail(QStringLiteral("cannot write %1").arg(config.fileName()));
    config.close();

    // xfwm4 keeps its settings in xfconf, gnome-shell and PipeWire talk over the session bus, and
    // gnome-shell asks the login manager on the system bus about its seat.
    const bool pipeWire = m_options.soundServer && m_options.sound != SoundServer::PulseAudio;
    const bool desktop = m_options.xServer && m_options.windowManager;
    const WindowManager manager = m_options.manager;
    if (pipeWire
        || (desktop && (manager == WindowManager::Xfwm4 || manager == WindowManager::GnomeShell)))
        m_options.sessionBus = true;
    if (desktop && manager == WindowManager::GnomeShell)
        m_options.systemBus = true;

    return (!m_options.sessionBus || startBus(false)) && (!m_options.systemBus || startBus(true))
        && (!m_options.xServer || (startX() && (!m_options.windowManager || startWindowManager())))
        && (!m_options.soundServer || startSoundServer());
}

bool Stage::startKeeper()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(QStringLiteral("cannot make the keeper's pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    const QByteArray dir = QFile::encodeName(m_dir.path());
    const char *const argv[]
        = {"sh", "-c", keeperScript, "redpulse-stage-keeper", dir.constData(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
        const_cast<char *const *>(argv), environ); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (error != 0) {
        ::close(ends[1]);
        return fail(QStringLiteral("cannot start the keeper: %1").arg(qt_error_string(error)));
    }
    m_keeper = ends[1];
    // It leaves its work to a child of its own at once.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return true;
}

// A dbus-daemon of the stage's own, listening in its directory; the system bus lets anyone own
// and call anything, as nothing but the desktop under test is on it.
bool Stage::startBus(bool system)
{
    const QString name = system ? QStringLiteral("system-bus") : QStringLiteral("session-bus");
    const QString address = QStringLiteral("unix:path=") + m_dir.filePath(name);
    QStringList arguments {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
        QStringLiteral("--print-address=1"), QStringLiteral("--address=") + address};
    if (system) {
        QFile config(m_dir.filePath(QStringLiteral("system-bus.conf")));
        // --address overrides the listen element, which the daemon requires.
        const QByteArray text = "<busconfig><type>system</type><auth>EXTERNAL</auth>"
                                "<listen>unix:tmpdir=/tmp</listen>"
                                "<policy context=\"default\"><allow user=\"*\"/>"
                                "<allow own=\"*\"/><allow send_destination=\"*\"/>"
                                "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size())
            return fail(QStringLiteral("cannot write %1").arg(config.fileName()));
        config.close();
        arguments << QStringLiteral("--config-file=") + config.fileName();
    } else {
        arguments << QStringLiteral("--session");
    }
    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY"));
    QProcess *bus = startService(name, QStringLiteral("dbus-daemon"), arguments, env);
    if (!bus)
        return false;
    // It prints its address once it accepts connections.
    QByteArray printed;
    const bool ready = waitFor(
        [&] {
            bus->waitForReadyRead(10);
            printed += bus->readAllStandardOutput();
            return printed.endsWith('\n');
        },
        bus);
    if (!ready)
        return fail(QStringLiteral("the %1 did not start").arg(name));
    (system ? m_systemBus : m_sessionBus) = address;
    return true;
}

QProcess *Stage::startService(const QString &name, const QString &program,
    const QStringList &arguments, const QProcessEnvironment &env)
{
    auto *process = new StageProcess;
    m_services.append(process);
    m_serviceNames.insert(name, process);
    process->setProcessEnvironment(env);
    process->setStandardErrorFile(m_dir.filePath(name + QStringLiteral(".log")));
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        fail(QStringLiteral("cannot start %1: %2").arg(program, process->errorString()));
        return nullptr;
    }
    return process;
}

bool Stage::startX()
{
    const QSize size = m_options.screenSize;
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    QProcess *x = startService(QStringLiteral("xvfb"), QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"),
            QStringLiteral("%1x%2x%3").arg(size.width()).arg(size.height()).arg(m_options.depth),
            QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")},
        markedEnvironment());
    if (!x)
        return false;

    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (!number.endsWith('\n')) {
        if (x->state() != QProcess::Running || clock.elapsed() > readyTimeout)
            return fail(QStringLiteral("the X server did not start"));
        x->waitForReadyRead(100);
        number += x->readAllStandardOutput();
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

QString Stage::program(WindowManager manager)
{
    switch (manager) {
    case WindowManager::Openbox:
        return QStringLiteral("openbox");
    case WindowManager::Xfwm4:
        return QStringLiteral("xfwm4");
    case WindowManager::I3:
        return QStringLiteral("i3");
    case WindowManager::KWin:
        return QStringLiteral("kwin_x11");
    case WindowManager::Mutter:
        return QStringLiteral("mutter");
    case WindowManager::GnomeShell:
        return QStringLiteral("gnome-shell");
    }
    return QString();
}

// Each as its session starts it, less the session manager; i3 with a configuration of its own,
// which has no bar and none of the default's first-run wizard.
QStringList Stage::windowManagerArguments()
{
    switch (m_options.manager) {
    case WindowManager::Openbox:
        return {QStringLiteral("--sm-disable")};
    case WindowManager::Xfwm4:
        return {QStringLiteral("--sm-client-disable")};
    case WindowManager::I3: {
        QFile config(m_dir.filePath(QStringLiteral("i3.config")));
        const QByteArray text = "font pango:monospace 8\n";
        if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
            fail(QStringLiteral("cannot write %1").arg(config.fileName()));
            return {};
        }
        return {QStringLiteral("-c"), config.fileName()};
    }
    case WindowManager::KWin:
        return {};
    case WindowManager::Mutter:
    case WindowManager::GnomeShell:
        return {QStringLiteral("--x11")};
    }
    return {};
}

bool Stage::startWindowManager()
{
    const QString name = program(m_options.manager);
    const QStringList arguments = windowManagerArguments();
    if (!m_error.isEmpty())
        return false;
    // gnome-shell tells a user without its display manager, once, that it cannot lock the
    // screen; this desktop's user has been told.
    if (m_options.manager == WindowManager::GnomeShell) {
        const QString shown = m_dir.filePath(QStringLiteral("home/.local/share/gnome-shell"));
        QFile told(shown + QStringLiteral("/lock-warning-shown"));
        if (!QDir().mkpath(shown) || !told.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write %1").arg(told.fileName()));
    }
    QProcessEnvironment env = Stage::environment();
    // No crash handler of KDE's: a crash is the log's to show, not a dialog's.
    env.insert(QStringLiteral("KDE_DEBUG"), QStringLiteral("1"));
    // gnome-shell warns a session running as root, in a banner over everything: it runs as the
    // unprivileged user a session has, in a user namespace of its own.
    QProcess *wm = m_options.manager == WindowManager::GnomeShell
        ? startService(name, QStringLiteral("unshare"),
            QStringList {QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                QStringLiteral("--map-group=1000"), name}
                + arguments,
            env)
        : startService(name, name, arguments, env);
    if (!wm)
        return false;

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
    const bool composites
        = m_options.manager != WindowManager::Openbox && m_options.manager != WindowManager::I3;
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
    const auto property = [display](Window window, const char *name, Atom type) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        QByteArray value;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                type, &actual, &format, &count, &after, &data)
                == Success
            && data)
            value = QByteArray(reinterpret_cast<const char *>(data),
                int(count * (format == 32 ? sizeof(long) : format / 8)));
        if (data)
            XFree(data);
        return value;
    };
    if (ready) {
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        const QByteArray check
            = property(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        if (check.size() == sizeof(long))
            m_windowManagerName = QString::fromUtf8(property(
                Window(*reinterpret_cast<const long *>(check.constData())), "_NET_WM_NAME", utf8));
    }
    XCloseDisplay(display);
    if (!ready || !composited)
        return fail(QStringLiteral("the window manager did not start"));
    if (m_windowManagerName.isEmpty())
        return fail(QStringLiteral("%1 did not name itself on the root window").arg(name));
    return m_options.manager != WindowManager::GnomeShell || closeOverview(wm);
}

// gnome-shell starts in its overview, which shows windows as thumbnails: leave it as a user's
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

qint64 Stage::servicePid(const QString &name) const
{
    const QProcess *process = m_serviceNames.value(name);
    return process && process->state() != QProcess::NotRunning ? process->processId() : -1;
}

// The sound server, reached on a socket in the runtime directory. Its only sink, unless the stage
// was asked for none, is a pipe sink timed by the system clock: it renders in real time from the
// moment it loads, silence included, so the recording's frame n was played n / rate seconds after
// its start. Without a sink, clients reach a server that has nowhere to play.
bool Stage::startSoundServer()
{
    const QString socket = m_dir.filePath(QStringLiteral("runtime/native"));
    QStringList arguments {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
        QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"),
        QStringLiteral("--high-priority=no"), QStringLiteral("--realtime=no"),
        QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket='%1'").arg(socket)};

    if (m_options.sound != SoundServer::PulseAudio)
        return startPipeWire();

    if (m_options.soundSink) {
        if (!startRecorder())
            return false;
        arguments << QStringLiteral("-L")
                  << QStringLiteral("module-pipe-sink sink_name=record file='%1' format=s16le "
                                    "rate=%2 channels=%3 use_system_clock_for_timing=yes")
                         .arg(recorderFifo())
                         .arg(sampleRate)
                         .arg(channels);
    }

    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY")); // no X11 session bus, no X11 property publishing
    env.remove(QStringLiteral("PULSE_SERVER"));
    QProcess *server
        = startService(QStringLiteral("pulseaudio"), QStringLiteral("pulseaudio"), arguments, env);
    if (!server)
        return false;
    const bool ready = waitFor(
        [&] {
            return QFileInfo::exists(socket)
                && (!m_options.soundSink || m_recordingStartedAt.load() >= 0);
        },
        server);
    return ready || fail(QStringLiteral("the sound server did not start"));
}

QString Stage::recorderFifo() const
{
    return m_dir.filePath(QStringLiteral("sink.fifo"));
}

// The pipe that the sink (or, with PipeWire, the recording client) writes into, and the thread
// that copies it into the recording.
bool Stage::startRecorder()
{
    const QString fifoPath = recorderFifo();
    const QByteArray fifoName = QFile::encodeName(fifoPath);
    if (::mkfifo(fifoName.constData(), 0600) != 0)
        return fail(QStringLiteral("cannot create %1").arg(fifoPath));
    // Read and write: opening never blocks and there is no end of file while the sink reopens.
    const int fifo = ::open(fifoName.constData(), O_RDWR | O_CLOEXEC);
    m_stopRecorder = ::eventfd(0, EFD_CLOEXEC);
    if (fifo < 0 || m_stopRecorder < 0)
        return fail(QStringLiteral("cannot open %1").arg(fifoPath));
    m_recorder = std::thread([this, fifo] { record(fifo); });
    return true;
}

// PipeWire's private configuration, state and runtime directories: nothing of a user's session,
// no user units.
QProcessEnvironment Stage::pipeWireEnvironment() const
{
    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    return env;
}

bool Stage::pactl(const QStringList &arguments, QByteArray *output)
{
    QProcess client;
    client.setProcessEnvironment(pipeWireEnvironment());
    client.start(QStringLiteral("pactl"), arguments);
    const bool done = client.waitForFinished(5000);
    if (!done)
        client.kill();
    client.waitForFinished();
    if (output)
        *output = client.readAllStandardOutput() + client.readAllStandardError();
    return done && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// PipeWire, its session manager and its PulseAudio server, as a desktop session starts them,
// with the stage's session bus. The sink is a null sink at the file's rate, made the default,
// and the recording is its monitor's, as a PulseAudio client records it, from the sink's start,
// silence included.
bool Stage::startPipeWire()
{
    for (const char *sub :
        {"config", "config/pipewire", "config/pipewire/pipewire.conf.d", "state", "data"}) {
        const QString path = m_dir.filePath(QString::fromLatin1(sub));
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            return fail(QStringLiteral("cannot create %1").arg(path));
    }
    // The graph runs at the smallest quantum a client asks for, up to a cap that PipeWire scales
    // down with its rate: 2048 frames at 48 kHz, as the program alone gets there, but 1024 at
    // 44.1 kHz. On a virtual machine with a busy host its real-time threads are stalled beyond
    // such a 23 ms cycle now and then, losing or delaying a quantum of the sound; with the cap
    // raised, both rates run at 2048, as the recorder asks.
    QStringList configuration {QStringLiteral("default.clock.max-quantum = 4096")};
    if (m_options.sound == SoundServer::PipeWireAt44100)
        configuration << QStringLiteral("default.clock.allowed-rates = [ 44100 48000 ]");
    for (int i = 0; i < configuration.size(); ++i) {
        QFile file(
            m_dir.filePath(QStringLiteral("config/pipewire/pipewire.conf.d/stage-%1.conf").arg(i)));
        const QByteArray text
            = "context.properties = {\n    " + configuration.at(i).toLatin1() + "\n}\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    }

    const QProcessEnvironment env = pipeWireEnvironment();
    QProcess *daemon
        = startService(QStringLiteral("pipewire"), QStringLiteral("pipewire"), {}, env);
    if (!daemon)
        return false;
    if (!waitFor(
            [&] { return QFileInfo::exists(m_dir.filePath(QStringLiteral("runtime/pipewire-0"))); },
            daemon))
        return fail(QStringLiteral("pipewire did not start"));
    QProcess *manager
        = startService(QStringLiteral("wireplumber"), QStringLiteral("wireplumber"), {}, env);
    QProcess *pulse = manager
        ? startService(QStringLiteral("pipewire-pulse"), QStringLiteral("pipewire-pulse"), {}, env)
        : nullptr;
    if (!pulse)
        return false;
    if (!waitFor([&] { return pactl({QStringLiteral("info")}); }, pulse))
        return fail(QStringLiteral("pipewire-pulse did not answer"));
    if (!m_options.soundSink)
        return true;

    // Right after it answers, pipewire-pulse may still refuse the sink ("Not supported") until
    // it has the graph's factories.
    QByteArray said;
    const bool loaded = waitFor(
        [&] {
            return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=record"), QStringLiteral("format=s16le"),
                             QStringLiteral("rate=%1").arg(sampleRate),
                             QStringLiteral("channels=%1").arg(channels)},
                &said);
        },
        pulse);
    if (!loaded || !pactl({QStringLiteral("set-default-sink"), QStringLiteral("record")}, &said))
        return fail(QStringLiteral("pipewire-pulse refused the null sink: ")
            + QString::fromLocal8Bit(said));

    if (!startRecorder())
        return false;
    auto *parec = new StageProcess;
    m_services.append(parec);
    m_serviceNames.insert(QStringLiteral("parec"), parec);
    parec->setProcessEnvironment(env);
    parec->setStandardOutputFile(recorderFifo());
    parec->setStandardErrorFile(m_dir.filePath(QStringLiteral("parec.log")));
    parec->start(QStringLiteral("parec"),
        {QStringLiteral("--device=record.monitor"), QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(sampleRate),
            QStringLiteral("--channels=%1").arg(channels),
            // 50 ms puts the graph at 2048 frames (see above); 20 ms would put it at 512.
            QStringLiteral("--latency-msec=50")});
    if (!parec->waitForStarted())
        return fail(QStringLiteral("cannot start parec: ") + parec->errorString());
    return waitFor([&] { return m_recordingStartedAt.load() >= 0; }, parec)
        || fail(QStringLiteral("nothing arrived from the null sink's monitor"));
}

void Stage::record(int fifo)
{
    const QByteArray path = QFile::encodeName(recordingPath());
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pollfd fds[] = {{fifo, POLLIN, 0}, {m_stopRecorder, POLLIN, 0}};
    std::vector<char> buffer(1 << 16);
    qint64 bytes = 0;
    while (out >= 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(fifo, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        // A block's first frame plays as the sink renders it, and the block arrives then or
        // later (its sender or this thread busy, or, from a recording client, held until a
        // whole fragment is there): the earliest arrival for its place in the recording tells
        // best when the recording started.
        const qint64 startedAt = now() - bytes / bytesPerFrame * 1000 / sampleRate;
        const qint64 earliest = m_recordingStartedAt.load();
        if (earliest < 0 || startedAt < earliest)
            m_recordingStartedAt.store(startedAt);
        bytes += n;
        if (::write(out, buffer.data(), size_t(n)) != n)
            break;
    }
    if (out >= 0)
        ::close(out);
    ::close(fifo);
}

QString Stage::recordingPath() const
{
    return m_dir.filePath(QStringLiteral("recording.raw"));
}

QByteArray Stage::recording() const
{
    QFile file(recordingPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment Stage::markedEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(markerVariable), m_dir.path());
    return env;
}

QProcessEnvironment Stage::environment() const
{
    QProcessEnvironment env = markedEnvironment();
    for (const char *name : foreignVariables)
        env.remove(QString::fromLatin1(name));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    for (const char *xdg : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(xdg));
    // Without a bus of the stage's own, an address that leads nowhere: no bus is started or
    // reached.
    const QString nowhere = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        m_sessionBus.isEmpty() ? nowhere : m_sessionBus);
    env.insert(
        QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.isEmpty() ? nowhere : m_systemBus);
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_dir.filePath(QStringLiteral("client.conf")));
    const QString socket = !m_options.soundServer    ? QStringLiteral("no-sound-server")
        : m_options.sound == SoundServer::PulseAudio ? QStringLiteral("runtime/native")
                                                     : QStringLiteral("runtime/pulse/native");
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir.filePath(socket));
    // What a session of the desktop tells its programs; openbox's stage as it always was.
    static const char *const desktops[] = {nullptr, "XFCE", "i3", "KDE", nullptr, "GNOME"};
    if (m_options.xServer && m_options.windowManager
        && m_options.manager != WindowManager::Openbox) {
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        if (const char *desktop = desktops[int(m_options.manager)])
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(desktop));
    }
    return env;
}

QProcess *Stage::launch(
    const QString &program, const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = environment();
    env.insert(extra);
    auto *process = new StageProcess(true);
    m_launchedProcesses.append(process);
    process->setProcessEnvironment(env);
    // A directory of its own, where a core it dumps stays with the stage's other files.
    const QString cwd
        = m_dir.filePath(QStringLiteral("launched-%1").arg(m_launchedProcesses.size()));
    if (QDir().mkpath(cwd))
        process->setWorkingDirectory(cwd);
    m_launched.insert(process, now());
    process->start(program, arguments);
    process->waitForStarted();
    return process;
}

QString Stage::coreFile(const QProcess *process) const
{
    const QString cwd = process->workingDirectory();
    if (cwd.isEmpty())
        return QString();
    const QStringList cores = QDir(cwd).entryList(
        {QStringLiteral("core"), QStringLiteral("core.*")}, QDir::Files | QDir::Hidden);
    return cores.isEmpty() ? QString() : QDir(cwd).filePath(cores.first());
}

QString Stage::crashReport(const QProcess *process) const
{
    const QString core = coreFile(process);
    if (!core.isEmpty())
        return QStringLiteral("core in ") + core;
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    const QString where = pattern.open(QIODevice::ReadOnly)
        ? QString::fromLocal8Bit(pattern.readAll()).trimmed()
        : QStringLiteral("unknown");
    rlimit limit {};
    const bool allowed = ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max != 0;
    return QStringLiteral("no core in %1 (core_pattern %2%3)")
        .arg(process->workingDirectory(), where,
            allowed ? QString() : QStringLiteral(", core files not allowed"));
}

void Stage::stop(QProcess *process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

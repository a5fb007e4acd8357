/*
 * Runs a private desktop in a temporary directory: start() brings up the keeper, the buses, the X
 * server with its window manager, and the sound server, in that order, and launch() then runs
 * programs on it. environment() is rebuilt at each call from the display and bus addresses known
 * so far, so a child sees only what came up before it. A step that fails leaves its reason through
 * fail(), which also keeps the directory, and start() goes no further. The destructor takes it all
 * down in reverse: programs, services, the recorder's thread, and last the keeper's pipe.
 */
#include "stage/stage.h"

#include "base/clock.h"
#include "base/process.h"
#include "base/wait.h"
#include "desktops/windowmanager.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// Variables that would send a child to another display, platform, scale, session or sound server.
const char *const foreignVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
    "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
    "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO", "PULSE_SERVER",
    "PULSE_SINK", "PULSE_SOURCE", "PULSE_CLIENTCONFIG", "PULSE_COOKIE", "PULSE_RUNTIME_PATH",
    "PULSE_STATE_PATH", "PULSE_CONFIG_PATH", "PULSE_PROP"};

// Waits while `process` runs until it has printed a whole line on its standard output, into
// `printed`.
bool waitForLine(QProcess *process, QByteArray *printed)
{
    return waitWhileRunning(
        [&] {
            // Fetches output without relying on an event loop. A timeout after 10 ms only means
            // that nothing new has come yet.
            process->waitForReadyRead(10);
            *printed += process->readAllStandardOutput();
            // Pieces add up across calls: "9" and then "9\n" end the wait with "99\n" in
            // `printed`.
            return printed->endsWith('\n');
        },
        process);
}

} // namespace

// The stage as its window manager reaches it.
class Stage::Host : public WindowManagerHost
{
public:
    explicit Host(Stage &stage)
        : m_stage(stage)
    { }
    // Needs a setup with a desktop: start() makes a window manager only where that pointer is not
    // null.
    const Desktop &desktop() const override { return *m_stage.setup().desktop; }
    QString directory() const override { return m_stage.directory(); }
    QString display() const override { return m_stage.display(); }
    QProcessEnvironment environment() const override { return m_stage.environment(); }
    QString sessionBusAddress() const override { return m_stage.sessionBusAddress(); }
    QProcess *startService(const QString &name, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &env) override
    {
        return m_stage.startService(name, program, arguments, env);
    }
    // Goes through launch(), so the program counts as a launched one and is stopped before the
    // services.
    QProcess *launchOnDesktop(const QString &program, const QStringList &arguments) override
    {
        return m_stage.launch(program, arguments);
    }
    bool fail(const QString &message) override { return m_stage.fail(message); }

private:
    Stage &m_stage;
};

Stage::Stage(const StageSetup &setup)
    : m_setup(setup)
    , m_dir(QDir::tempPath() + QStringLiteral("/redpulse-stage-XXXXXX"))
    , m_host(std::make_unique<Host>(*this))
{
    // Being set is enough, even to an empty value.
    if (qEnvironmentVariableIsSet("REDPULSE_KEEP_STAGE"))
        keepDirectory();
}

Stage::~Stage()
{
    // Newest first, and programs before services: each process ends while what it was started on,
    // such as the X server, is still there.
    for (int i = m_launchedProcesses.size() - 1; i >= 0; --i)
        stop(m_launchedProcesses.at(i));
    for (int i = m_services.size() - 1; i >= 0; --i)
        stop(m_services.at(i));
    qDeleteAll(m_launchedProcesses);
    qDeleteAll(m_services);

    // Joinable only if startRecorder() got as far as its thread.
    if (m_recorder.joinable()) {
        // An eventfd takes writes of exactly eight bytes. This one wakes the poll() in record(),
        // which otherwise waits without a timeout.
        const quint64 one = 1;
        if (::write(m_stopRecorder, &one, sizeof one) != sizeof one)
            qWarning("stage: could not stop the recorder");
        m_recorder.join();
    }
    // Closed only after the join, as record() polls it. It can be open without a thread too, when
    // startRecorder() made it but could not open the pipe.
    if (m_stopRecorder >= 0)
        ::close(m_stopRecorder);
    // The keeper kills whatever of ours is left, children of the services included.
    if (m_keeper >= 0)
        ::close(m_keeper);
}

void Stage::keepDirectory()
{
    // The auto-remove flag also tells whether this was said before, so repeated calls print the
    // path once.
    if (m_dir.autoRemove())
        qInfo("stage: keeping %s", qPrintable(m_dir.path()));
    m_dir.setAutoRemove(false);
}

// Returns false so that a caller can report and leave in one statement. A later failure replaces
// the message of an earlier one.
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
    // Before any service, so that the keeper is already there if a later step fails or the owner
    // dies.
    if (!startKeeper())
        return false;
    // Only the user may enter them, as is required of XDG_RUNTIME_DIR. mkdir() also fails on a
    // directory that exists, so a stage can be started only once.
    for (const char *sub : {"runtime", "home"}) {
        const QString path = m_dir.filePath(QString::fromLatin1(sub));
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            return fail(QStringLiteral("cannot create %1").arg(path));
    }
    // Keeps a PulseAudio client that finds no server from starting one of its own; environment()
    // points clients to this file.
    QFile config(m_dir.filePath(QStringLiteral("client.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write("autospawn = no\n") < 0)
        return fail(QStringLiteral("cannot write %1").arg(config.fileName()));
    // Flushes the text, so that the children started below read the whole file.
    config.close();

    // PipeWire talks over the session bus; the desktop asks for what it needs.
    const Desktop *desktop = m_setup.desktop;
    // A null `sound` ends the second term before it is dereferenced.
    m_sessionBusWanted = m_setup.sessionBus
        || (m_setup.sound && *m_setup.sound != SoundServer::PulseAudio)
        || (desktop && desktop->sessionBus);
    m_systemBusWanted = desktop && desktop->systemBus;
    const bool x11 = !m_setup.onWayland();
    // The order matters: buses first, as environment() gives out their addresses to what follows,
    // then the X server before its window manager. The first failure skips the rest, and what
    // already runs stays up until the destructor. On Wayland the X server and window manager are
    // left out here; with a null desktop only the window manager is.
    m_started = (!m_sessionBusWanted || startBus(false)) && (!m_systemBusWanted || startBus(true))
        && (!x11
            || (startX()
                && (!desktop || (m_windowManager = desktop->makeWindowManager(*m_host))->start())))
        && (!m_setup.sound || startSoundServer());
    return m_started;
}

// A private D-Bus daemon, a session bus or a system bus, on which any client may own any name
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
    // The qualified call takes this class's environment even where a derived stage has its own.
    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY"));
    QProcess *bus = startService(name, QStringLiteral("dbus-daemon"), arguments, env);
    if (!bus)
        return false;
    // It prints its address once it accepts connections.
    QByteArray printed;
    // The line serves only as the sign of readiness: the address kept is the one passed in. Until
    // it is stored, environment() still gives the address that leads nowhere.
    if (!waitForLine(bus, &printed))
        return fail(QStringLiteral("the %1 did not start").arg(name));
    (system ? m_systemBus : m_sessionBus) = address;
    return true;
}

// The stage owns the process returned. On null, fail() has already been called, so a caller need
// only return false.
QProcess *Stage::startService(const QString &name, const QString &program,
    const QStringList &arguments, const QProcessEnvironment &env, const QString &outputFile)
{
    auto *process = new TiedProcess;
    // Listed before it starts, so that the destructor deletes it even if the start fails.
    m_services.append(process);
    // A name used again replaces the earlier entry: servicePid() answers for the latest, while
    // m_services still holds both.
    m_serviceNames.insert(name, process);
    process->setProcessEnvironment(env);
    // Only standard error goes to the log. Standard output stays a pipe unless `outputFile` is
    // given, which waitForLine() depends on.
    process->setStandardErrorFile(m_dir.filePath(name + QStringLiteral(".log")));
    if (!outputFile.isEmpty())
        process->setStandardOutputFile(outputFile);
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        fail(QStringLiteral("cannot start %1: %2").arg(program, process->errorString()));
        return nullptr;
    }
    return process;
}

// An 800x600 screen of depth 24 becomes "-screen 0 800x600x24". The server gets
// markedEnvironment(), not environment(), so the caller's variables stay in place for it.
bool Stage::startX()
{
    const QSize size = screenSize();
    // -displayfd: the server picks a free display and writes its number once it accepts clients.
    QProcess *x = startService(QStringLiteral("xvfb"), QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"),
            QStringLiteral("%1x%2x%3").arg(size.width()).arg(size.height()).arg(m_setup.depth),
            QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")},
        markedEnvironment());
    if (!x)
        return false;
    QByteArray number;
    const bool ready = waitForLine(x, &number);
    // Tells a server that ended from one still running but too slow; for the latter the message
    // adds where the process is.
    if (!ready && x->state() != QProcess::Running)
        return fail(QStringLiteral("the X server ended as it started"));
    if (!ready) {
        return fail(QStringLiteral("the X server did not start in %1 ms (%2)")
                        .arg(serviceReadyTimeout)
                        .arg(whereIs(x->processId())));
    }
    // "99\n" becomes ":99". From here on environment() sets DISPLAY for the children.
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

QString Stage::windowManagerName() const
{
    return m_windowManager ? m_windowManager->name() : QString();
}

// Title and pid are not used here: the choice of window is left to the window manager. Returns -1
// on failure, with the reason set by fail() when there is no window manager.
qint64 Stage::closeWindow(const QString & /*title*/, qint64 /*pid*/)
{
    if (!m_windowManager) {
        fail(QStringLiteral("no window manager to close the window"));
        return -1;
    }
    return m_windowManager->closeWindow();
}

QString Stage::windowName(const QString &title, qint64 pid) const
{
    return QStringLiteral("X11 window '%1' of pid %2").arg(title).arg(pid);
}

qint64 Stage::servicePid(const QString &name) const
{
    // An unknown name gives a null pointer, and so -1, as for a service that has ended.
    const QProcess *process = m_serviceNames.value(name);
    return process && process->state() != QProcess::NotRunning ? process->processId() : -1;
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
    // Must come before the insertions below, which set some of these same names to the stage's own
    // values.
    for (const char *name : foreignVariables)
        env.remove(QString::fromLatin1(name));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    // Unset, these fall back to directories under HOME, which is the stage's.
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
    // PULSE_SERVER is set even without sound, to a socket that no server of the stage opens, so
    // that a client does not go looking for another server.
    const QString socket = !m_setup.sound           ? QStringLiteral("no-sound-server")
        : *m_setup.sound == SoundServer::PulseAudio ? QStringLiteral("runtime/native")
                                                    : QStringLiteral("runtime/pulse/native");
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_dir.filePath(socket));
    // What a session of the desktop tells its programs.
    const Desktop *desktop = m_setup.onWayland() ? nullptr : m_setup.desktop;
    if (desktop)
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    if (desktop && desktop->currentDesktop)
        env.insert(
            QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(desktop->currentDesktop));
    return env;
}

QProcess *Stage::launch(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &extra, QProcess::ProcessChannelMode channels)
{
    QProcessEnvironment env = environment();
    // Last, so that the caller's values win over the stage's.
    env.insert(extra);
    auto *process = new TiedProcess(true);
    m_launchedProcesses.append(process);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(channels);
    // A directory of its own, where a core it dumps stays with the stage's other files.
    const QString cwd
        = m_dir.filePath(QStringLiteral("launched-%1").arg(m_launchedProcesses.size()));
    if (QDir().mkpath(cwd))
        process->setWorkingDirectory(cwd);
    // Taken before the start, so times measured from it include the fork and the program's
    // loading.
    m_launched.insert(process, monotonicNow());
    process->start(program, arguments);
    // The result is not passed on: a program that could not start is returned all the same, and
    // the caller tells by its state.
    process->waitForStarted();
    return process;
}

QString Stage::coreFile(const QProcess *process) const
{
    const QString cwd = process->workingDirectory();
    // An empty path would make QDir search the current directory, and a core there need not be
    // this program's.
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
    // The hard limit is what counts, as a process may raise its soft limit up to it. It is read
    // for this process, whose limits its children inherit.
    const bool allowed = ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max != 0;
    // One arg() call fills all three places, so percent signs in the pattern are not taken for
    // places themselves.
    return QStringLiteral("no core in %1 (core_pattern %2%3)")
        .arg(process->workingDirectory(), where,
            allowed ? QString() : QStringLiteral(", core files not allowed"));
}

void Stage::stop(QProcess *process)
{
    // Covers programs that ended by themselves or never started.
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    // Asks first and forces after 3 s, so one stubborn process can hold up the destructor for
    // about 6 s.
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

#include "waylandstage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString socketName = QStringLiteral("wayland-0");

Stage::Options stageOptions(const QSize &outputSize, bool soundServer)
{
    Stage::Options options;
    options.screenSize = outputSize;
    options.xServer = false;
    options.windowManager = false;
    options.soundServer = soundServer;
    return options;
}

} // namespace

WaylandStage::WaylandStage(Path path, const QSize &outputSize, int scale, bool soundServer)
    : Stage(stageOptions(outputSize, soundServer))
    , m_path(path)
    , m_scale(scale)
{ }

bool WaylandStage::start()
{
    if (!Stage::start())
        return false;

    const QString fifo = directory() + QStringLiteral("/close.fifo");
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return fail(QStringLiteral("cannot create %1").arg(fifo));
    // weston binds XWayland's sockets there but, unlike an X server, does not make the directory.
    if (m_path == Path::XWayland && ::mkdir("/tmp/.X11-unix", 01777) == 0)
        ::chmod("/tmp/.X11-unix", 01777);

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
    QProcess *weston
        = startService(QStringLiteral("weston"), QStringLiteral("weston"), arguments, env);
    if (!weston)
        return false;

    // Ready once the module listens, the socket exists and, with XWayland, its display is known.
    const QRegularExpression xDisplay(QStringLiteral("xserver listening on display (:\\d+)"));
    const QString socket
        = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName;
    bool ready = waitFor(
        [&] {
            const QString text = log();
            if (m_path == Path::XWayland)
                m_xDisplay = xDisplay.match(text).captured(1);
            return text.contains(QStringLiteral("westonclose: listening"))
                && QFileInfo::exists(socket) && (m_path == Path::Native || !m_xDisplay.isEmpty());
        },
        weston);
    if (ready && m_path == Path::XWayland) {
        // weston starts XWayland for its first X client; a desktop's is running by the time its
        // user starts a program, so have it started, and its window manager with it, now.
        Display *display = XOpenDisplay(qPrintable(m_xDisplay));
        if (display)
            XCloseDisplay(display);
        ready = display
            && waitFor([&] { return log().contains(QStringLiteral("created wm")); }, weston);
    }
    return ready || fail(QStringLiteral("weston did not start; its log ends:\n") + logTail());
}

QProcessEnvironment WaylandStage::environment() const
{
    QProcessEnvironment env = Stage::environment();
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
    if (m_path == Path::Native)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    else
        env.insert(QStringLiteral("DISPLAY"), m_xDisplay);
    return env;
}

QImage WaylandStage::screenshot()
{
    // weston-screenshooter writes into the directory it runs in, naming its file by the second.
    QTemporaryDir dir;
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
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    QImage image = files.size() == 1 ? QImage(dir.filePath(files.first())) : QImage();
    if (image.isNull())
        fail(QStringLiteral("weston-screenshooter left %1 files, none readable").arg(files.size()));
    return image;
}

void WaylandStage::closeWindows() const
{
    // Without blocking: with weston gone there is no reader, and nothing to close.
    const int fd
        = ::open(QFile::encodeName(directory() + QStringLiteral("/close.fifo")).constData(),
            O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::write(fd, "c", 1) != 1)
        qWarning("stage: could not ask weston to close its windows");
    ::close(fd);
}

QString WaylandStage::log() const
{
    QFile file(directory() + QStringLiteral("/weston.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QString WaylandStage::logTail() const
{
    const QStringList lines = log().split(QLatin1Char('\n'));
    return lines.mid(qMax(0, lines.size() - 12)).join(QLatin1Char('\n'));
}

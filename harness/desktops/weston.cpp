#include "base/wait.h"
#include "desktops/compositor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// weston (pixman renderer, desktop or kiosk shell) loads the westonclose module, which closes
// windows as the desktop does for its user; screenshots through weston-screenshooter.
namespace {

const QString socketName = QStringLiteral("wayland-0");

class Weston : public Compositor
{
public:
    using Compositor::Compositor;
    bool start() override;
    QImage screenshot() override;
    QStringList closeWindows() override;
};

} // namespace

// The reference compositor: the Wayland stage's default.
const Desktop Desktops::weston = compositorRow<Weston>("weston", "weston", 1);

namespace {
const Desktops::Registrar registered(Desktops::weston);
} // namespace

bool Weston::start()
{
    const QString fifo = directory() + QStringLiteral("/close.fifo");
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return fail(QStringLiteral("cannot create %1").arg(fifo));

    QProcessEnvironment env = stageEnvironment();
    env.insert(QStringLiteral("REDPULSE_CLOSE_FIFO"), fifo);
    const QSize size = outputSize();
    // Built without libweston's development files, it has no close module.
    const QString module = QStringLiteral(WESTONCLOSE_MODULE);
    QStringList arguments = {QStringLiteral("--backend=headless-backend.so"),
        QStringLiteral("--use-pixman"),
        // Lets clients take screenshots.
        QStringLiteral("--debug"), QStringLiteral("--no-config"),
        QStringLiteral("--socket=") + socketName, QStringLiteral("--width=%1").arg(size.width()),
        QStringLiteral("--height=%1").arg(size.height()),
        QStringLiteral("--scale=%1").arg(qRound(scale()))};
    if (!module.isEmpty())
        arguments << QStringLiteral("--modules=") + module;
    if (onXWayland())
        arguments << QStringLiteral("--xwayland");
    if (kioskShell())
        arguments << QStringLiteral("--shell=kiosk-shell.so");
    // It logs to standard error, and XWayland, its child, too: both into weston.log.
    startService(QStringLiteral("weston"), arguments, env);
    if (!process())
        return false;
    // Its clients find its socket by name in the runtime directory.
    setWaylandDisplay(socketName);
    const QString socket
        = env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName;

    // Ready once the module listens, the socket exists and, with XWayland, its display is known.
    const QRegularExpression xServer(QStringLiteral("xserver listening on display (:\\d+)"));
    bool ready = waitFor([&] {
        const QString text = log();
        if (onXWayland())
            setXDisplay(xServer.match(text).captured(1));
        return (module.isEmpty() || text.contains(QStringLiteral("westonclose: listening")))
            && QFileInfo::exists(socket) && (!onXWayland() || !xDisplay().isEmpty());
    });
    if (ready && onXWayland()) {
        // weston starts XWayland for its first X client; a desktop's is running by the time its
        // user starts a program, so have it started, and its window manager with it, now.
        Display *display = XOpenDisplay(qPrintable(xDisplay()));
        if (display)
            XCloseDisplay(display);
        ready = display && waitFor([&] { return log().contains(QStringLiteral("created wm")); });
    }
    if (!ready)
        return startFailed(QStringLiteral("no socket, module or XWayland"));
    const QString version = Desktops::westonVersion();
    setVersion(version.isEmpty() ? QStringLiteral("weston") : version);
    return true;
}

QString Desktops::westonVersion()
{
    static const QString version = [] {
        QProcess weston;
        weston.start(QStringLiteral("weston"), {QStringLiteral("--version")});
        if (!weston.waitForFinished(10000))
            weston.kill();
        weston.waitForFinished();
        return QString::fromLocal8Bit(weston.readAllStandardOutput()).trimmed();
    }();
    return version;
}

int Desktops::westonMajor()
{
    return QRegularExpression(QStringLiteral("^weston (\\d+)\\."))
        .match(westonVersion())
        .captured(1)
        .toInt();
}

QImage Weston::screenshot()
{
    // weston-screenshooter writes into the directory it runs in, naming its file by the second.
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setProcessEnvironment(clientEnvironment());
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

QStringList Weston::closeWindows()
{
    if (!*WESTONCLOSE_MODULE) {
        fail(QStringLiteral("built without libweston's development files, weston has no close "
                            "module"));
        return {};
    }
    const QString prefix = QStringLiteral("westonclose: closed ");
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
    waitUntil([&] { return (lines = requests()).size() > before; }, 5000);
    QStringList closed;
    for (const QString &line : lines.mid(before)) {
        const int at = line.indexOf(prefix);
        if (at >= 0)
            closed << line.mid(at + prefix.size());
    }
    return closed;
}

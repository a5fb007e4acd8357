/*
 * Runs a headless weston as a child process inside a temporary directory that holds its runtime
 * directory, log and close FIFO. start() must succeed first: it creates those files, launches
 * weston and polls the log and the socket until clients can connect, noting the X display when
 * XWayland is used. After that environment() gives client programs the matching variables,
 * screenshot() runs weston's own tool with them, and closeWindows() signals through the FIFO.
 * stop() ends the process, and the destructor calls it too.
 */
#include "waylandstage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed name is enough, since the socket lives in each stage's own runtime directory. The
// server, the readiness check and the clients must agree on it.
const QString socketName = QStringLiteral("wayland-stage");

} // namespace

WaylandStage::WaylandStage(Path path, QSize outputSize)
    : m_path(path)
    , m_outputSize(outputSize)
{ }

WaylandStage::~WaylandStage()
{
    // Runs before the members are destroyed, so weston is stopped while its directory still
    // exists.
    stop();
}

bool WaylandStage::start(QString *error)
{
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    const QString fifo = m_dir.filePath(QStringLiteral("close.fifo"));
    // The order matters: chmod needs the directory that mkdir has just made. mkdir also fails if
    // it exists already, so a second start() on the same object ends here with an error. The
    // runtime directory is limited to its owner, as XDG_RUNTIME_DIR requires.
    if (!m_dir.isValid() || !QDir().mkdir(runtime) || chmod(QFile::encodeName(runtime), 0700) != 0
        || mkfifo(QFile::encodeName(fifo), 0600) != 0) {
        *error = QStringLiteral("cannot prepare %1").arg(m_dir.path());
        return false;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("REDPULSE_CLOSE_FIFO"), fifo);
    QStringList arguments = {
        QStringLiteral("--backend=headless-backend.so"),
        QStringLiteral("--use-pixman"),
        // Lets clients take screenshots.
        QStringLiteral("--debug"),
        QStringLiteral("--no-config"),
        QStringLiteral("--socket=") + socketName,
        QStringLiteral("--width=%1").arg(m_outputSize.width()),
        QStringLiteral("--height=%1").arg(m_outputSize.height()),
        QStringLiteral("--modules=") + QStringLiteral(WESTONCLOSE_MODULE),
        QStringLiteral("--log=") + m_dir.filePath(QStringLiteral("weston.log")),
    };
    if (m_path == Path::XWayland)
        arguments << QStringLiteral("--xwayland");
    m_weston.setProcessEnvironment(env);
    // Weston's own output goes to the caller's; the readiness check below reads the log file
    // instead.
    m_weston.setProcessChannelMode(QProcess::ForwardedChannels);
    m_weston.setStandardInputFile(QProcess::nullDevice());
    m_weston.start(QStringLiteral("weston"), arguments);
    if (!m_weston.waitForStarted()) {
        *error = QStringLiteral("weston did not start: ") + m_weston.errorString();
        return false;
    }

    // Ready once the module listens, the socket exists and, with XWayland, its display is known.
    const QRegularExpression xDisplay(QStringLiteral("xserver listening on display (:\\d+)"));
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_weston.state() != QProcess::Running) {
            *error = QStringLiteral("weston ended early:\n") + log();
            return false;
        }
        // The whole log is read again in each round, so a line that was incomplete in one round
        // can match in a later one. "xserver listening on display :1" sets m_xDisplay to ":1".
        const QString text = log();
        const bool listening = text.contains(QStringLiteral("westonclose: listening"));
        const bool socket = QFileInfo::exists(runtime + QLatin1Char('/') + socketName);
        if (m_path == Path::XWayland) {
            const QRegularExpressionMatch match = xDisplay.match(text);
            if (match.hasMatch())
                m_xDisplay = match.captured(1);
        }
        if (listening && socket && (m_path == Path::Native || !m_xDisplay.isEmpty()))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("weston was not ready in 20 s:\n") + log();
    // After a timeout weston is still running, until stop() or the destructor ends it.
    return false;
}

// Asks weston to terminate and kills it if it is still running 5 s later. Does nothing if it was
// not started or has already ended, so repeated calls are harmless.
void WaylandStage::stop()
{
    if (m_weston.state() == QProcess::NotRunning)
        return;
    m_weston.terminate();
    if (!m_weston.waitForFinished(5000)) {
        m_weston.kill();
        m_weston.waitForFinished(5000);
    }
}

QProcessEnvironment WaylandStage::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the caller's desktop may choose the platform.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
             "XDG_CURRENT_DESKTOP"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    // A bare name, which clients look up inside XDG_RUNTIME_DIR; the two variables have to be set
    // together.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
    if (m_path == Path::Native)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    else
        env.insert(QStringLiteral("DISPLAY"), m_xDisplay);
    return env;
}

QImage WaylandStage::screenshot(QString *error) const
{
    // weston-screenshooter names its file by the second, in the directory it runs in.
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setProcessEnvironment(environment());
    shooter.setWorkingDirectory(dir.path());
    shooter.setProcessChannelMode(QProcess::MergedChannels);
    shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
    if (!shooter.waitForFinished(10000) || shooter.exitStatus() != QProcess::NormalExit
        || shooter.exitCode() != 0) {
        // Also reached when the tool has exited with an error or did not start; there is then
        // nothing left to kill, and the output read below explains the failure.
        shooter.kill();
        shooter.waitForFinished();
        *error = QStringLiteral("weston-screenshooter failed: ")
            + QString::fromLocal8Bit(shooter.readAll());
        return QImage();
    }
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    if (files.size() != 1) {
        *error = QStringLiteral("weston-screenshooter wrote %1 files").arg(files.size());
        return QImage();
    }
    // The picture is loaded into memory here, before the temporary directory is removed on return.
    QImage image(dir.filePath(files.first()));
    if (image.isNull())
        *error = QStringLiteral("cannot read ") + files.first();
    return image;
}

void WaylandStage::closeWindows() const
{
    // Without blocking: with weston gone there is no reader, and nothing to close.
    const int fd = open(QFile::encodeName(m_dir.filePath(QStringLiteral("close.fifo"))),
        O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // One byte is one request. The empty body just consumes the result: a failed write is ignored.
    if (write(fd, "c", 1) != 1) { }
    close(fd);
}

// Empty while the file cannot be opened, which start() takes as not ready yet.
QString WaylandStage::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("weston.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

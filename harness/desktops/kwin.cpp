/*
 * Registers two KWin desktops, an X11 row run as a window manager and a Wayland row run as a
 * compositor, and implements the second one's operations. KWin::start() proves that the binary
 * runs, launches it on a virtual output and polls over D-Bus until screenshots work or are known
 * to be impossible. After that screenshot() receives pixels through a pipe, while closeWindows()
 * and windows() go through runScript(), which has KWin run a script and reads the answer out of
 * its log. These later calls find the bus by the connection name that start() registers, so
 * start() has to come first.
 */
#include "base/files.h"
#include "base/wait.h"
#include "desktops/compositor.h"
#include "desktops/windowmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/xattr.h>
#include <unistd.h>

// KWin, compositing in software here: kwin_x11 as an X11 window manager, and kwin_wayland
// (--virtual), which runs from a copy when this machine refuses its file capabilities, with
// screenshots through its ScreenShot2 D-Bus interface, closing windows and listing them with KWin
// scripts (kwin/).
namespace {

class KWinX11 : public WindowManager
{
public:
    using WindowManager::WindowManager;

    bool start() override
    {
        // No crash handler of KDE's: a crash is the log's to show, not a dialog's.
        QProcessEnvironment env;
        env.insert(QStringLiteral("KDE_DEBUG"), QStringLiteral("1"));
        QProcess *manager = startProgram({}, env);
        return manager && waitUntilReady(manager);
    }
};

const Desktop x11 = [] {
    Desktop d = windowManagerRow<KWinX11>("kwin", "kwin_x11", "KWin", 4);
    d.currentDesktop = "KDE";
    compositesInSoftware(&d);
    return d;
}();
// Objects at namespace scope in one file are initialised in the order of their definitions, so the
// row above is complete when it is registered.
const Desktops::Registrar x11Registered(x11);

// Given to KWin as --socket and joined to XDG_RUNTIME_DIR in start() for the path to wait for, so
// both uses have to agree.
const QString socketName = QStringLiteral("wayland-0");

class KWin : public Compositor
{
public:
    using Compositor::Compositor;
    bool start() override;
    QImage screenshot() override;
    QStringList closeWindows() override;
    QStringList windows() override;

private:
    // An empty list means either that nothing was printed or that a step failed; only a failure
    // also calls fail().
    QStringList runScript(const QString &name, const QString &prefix);

    int m_scripts = 0; // loaded so far, each under a name of its own
};

// Its scripting and screenshots are on the session bus.
const Desktop wayland = [] {
    Desktop d = compositorRow<KWin>("kwin", "kwin_wayland", 3);
    compositesInSoftware(&d);
    d.sessionBus = true;
    d.cannot.scale = QStringLiteral("kwin_wayland 6's --scale enlarges its virtual output instead "
                                    "of scaling it");
    return d;
}();
const Desktops::Registrar waylandRegistered(wayland);

} // namespace

// kwin_wayland on its virtual output. It carries a file capability (to raise its limits) that a
// container may refuse to execute; a copy without it runs the same.
bool KWin::start()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (program.isEmpty())
        return fail(QStringLiteral("no kwin_wayland installed"));
    QProcessEnvironment env = stageEnvironment();
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(program, {QStringLiteral("--version")});
    // waitForFinished() is false on a timeout too, so the error code is what shows that the
    // process never started.
    if (!probe.waitForFinished(10000) && probe.error() == QProcess::FailedToStart) {
        // With no buffer getxattr() returns the attribute's size, and -1 if there is none, so a
        // positive result means the file has capabilities. Without them a copy would fare no
        // better, and the failure is final.
        const bool capable
            = ::getxattr(QFile::encodeName(program).constData(), "security.capability", nullptr, 0)
            > 0;
        if (!capable)
            return fail(QStringLiteral("cannot run %1: %2").arg(program, probe.errorString()));
        // Its Qt platform plugin insists on the binary's name.
        const QString copy = directory() + QStringLiteral("/kwin/kwin_wayland");
        // QFile::copy() takes over content and permission bits but not extended attributes, which
        // leaves the capability behind. It does not overwrite, so the target must not exist yet.
        if (!QDir(directory()).mkpath(QStringLiteral("kwin")) || !QFile::copy(program, copy))
            return fail(QStringLiteral("cannot copy %1").arg(program));
        const QString why = QStringLiteral("%1 carries file capabilities that this machine "
                                           "refuses to execute (%2); running a copy without them")
                                .arg(program, probe.errorString());
        qInfo("stage: %s", qPrintable(why));
        note(why);
        // From here on the copy is what gets probed and, further down, started as the service.
        program = copy;
        probe.start(program, {QStringLiteral("--version")});
        probe.waitForFinished(10000);
    }
    // Judges whichever probe ran last, the installed binary's or the copy's. The version comes
    // from the same output: of "kwin 5.27.5" the last word is kept, giving "kwin_wayland 5.27.5".
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return fail(QStringLiteral("%1 --version failed").arg(program));
    // "kwin 5.27.5"
    setVersion(QStringLiteral("kwin_wayland ")
        + QString::fromLocal8Bit(probe.readAllStandardOutput())
              .trimmed()
              .section(QLatin1Char(' '), -1));

    const QSize size = outputSize();
    QStringList arguments = {QStringLiteral("--virtual"), QStringLiteral("--width"),
        QString::number(size.width()), QStringLiteral("--height"), QString::number(size.height()),
        QStringLiteral("--scale"), QString::number(scale()), QStringLiteral("--socket"), socketName,
        QStringLiteral("--no-lockscreen")};
    const QString displayFile = directory() + QStringLiteral("/kwin-display");
    if (onXWayland()) {
        // What it starts once XWayland is up gets DISPLAY, as its session would.
        arguments << QStringLiteral("--xwayland")
                  << QStringLiteral("sh -c 'printenv DISPLAY > %1'").arg(displayFile);
    }
    // ScreenShot2 normally serves only callers whose desktop file requests the interface; this
    // variable turns that check off in the KWin started here.
    env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    // Its scripts' print(), logged as category "js", is what closeWindows() reads back.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("js.debug=true"));
    startService(program, arguments, env);
    if (!process())
        return false;
    // A full path, as WAYLAND_DISPLAY may be, and set before the wait because the wait tests
    // whether that file exists.
    setWaylandDisplay(env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName);

    // Registers the connection under busName(); screenshot() and runScript() pick up this same
    // connection by that name.
    QDBusConnection bus = QDBusConnection::connectToBus(sessionBusAddress(), busName());
    const bool ready = waitFor([&] {
        if (!QFileInfo::exists(waylandDisplay()) || !bus.isConnected())
            return false;
        if (onXWayland()) {
            // The shell creates the file before printenv fills it, so an empty result means not
            // yet, and the next round reads it again.
            setXDisplay(QString::fromLocal8Bit(readFile(displayFile)).trimmed());
            if (xDisplay().isEmpty())
                return false;
        }
        QDBusMessage introspect = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        // Finding CaptureArea in the interface's description shows that the screenshot effect is
        // loaded, without taking a picture.
        const QDBusReply<QString> reply = bus.call(introspect, QDBus::Block, 2000);
        if (reply.isValid() && reply.value().contains(QStringLiteral("CaptureArea")))
            return true;
        // KWin 6 composites with QPainter where it has no DRM render node for OpenGL, and
        // then its screenshot effect does not load: no screenshots, however long we wait.
        const QDBusReply<QString> support = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"),
                QStringLiteral("org.kde.KWin"), QStringLiteral("supportInformation")),
            QDBus::Block, 2000);
        // No answer, or another compositing type, leaves the effect a chance to appear, so the
        // wait goes on.
        if (!support.isValid()
            || !support.value().contains(QStringLiteral("Compositing Type: QPainter")))
            return false;
        QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/Effects"), QStringLiteral("org.kde.kwin.Effects"),
            QStringLiteral("loadEffect"));
        load << QStringLiteral("screenshot");
        const QDBusReply<bool> loaded = bus.call(load, QDBus::Block, 2000);
        // Only a valid "false" settles that the effect cannot load. After a "true" the next round
        // should find CaptureArea, and after a failed call the question is asked again.
        if (!loaded.isValid() || loaded.value())
            return false;
        setNoScreenshots(QStringLiteral("%1 composites with QPainter here (no DRM render node), "
                                        "and takes no screenshots without OpenGL")
                             .arg(version()));
        // KWin counts as ready even so; the reason stored above tells this case from a start with
        // screenshots.
        return true;
    });
    if (ready && !noScreenshots().isEmpty()) {
        qInfo("stage: %s", qPrintable(noScreenshots()));
        note(noScreenshots());
    }
    return ready || startFailed(QStringLiteral("no socket, screenshots or XWayland"));
}

// KWin writes the raw image into a pipe and describes it in its reply.
QImage KWin::screenshot()
{
    // fds[0] is the reading end and fds[1] the writing end. O_CLOEXEC keeps programs started
    // meanwhile from inheriting the writing end, which would hold back the end of file.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(QStringLiteral("no pipe for KWin's screenshot"));
        return QImage();
    }
    const QSize size = outputSize();
    // Declared outside the block so that the reply outlives the message.
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's writing end: until it is gone, no end of file.
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
            QStringLiteral("/org/kde/KWin/ScreenShot2"), QStringLiteral("org.kde.KWin.ScreenShot2"),
            QStringLiteral("CaptureArea"));
        // The order is x, y, width, height, options, pipe. The casts to uint matter, as D-Bus
        // matches argument types exactly. QDBusUnixFileDescriptor duplicates the descriptor, so
        // ours is closed separately. At native resolution the image may be larger than the area
        // asked for, which is why its size is taken from the reply.
        message << 0 << 0 << uint(size.width()) << uint(size.height())
                << QVariantMap {{QStringLiteral("native-resolution"), true}}
                << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        ::close(fds[1]);
        reply = QDBusConnection(busName()).call(message, QDBus::Block, 10000);
    }
    QByteArray data;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        char buffer[1 << 16];
        pollfd fd = {fds[0], POLLIN, 0};
        // Reads until end of file, an error, or 10 s without data. An image of 1280x720 at 4 bytes
        // a pixel is 3686400 bytes, so it takes at least 57 reads of 65536. A transfer cut short
        // is caught by the size check below.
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
    // The map arrives still packed as a QDBusArgument, hence qdbus_cast. A missing key reads as 0,
    // which the check below refuses for width and height.
    const auto results = qdbus_cast<QVariantMap>(reply.arguments().first());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    // The product is made in 64 bits so that it cannot overflow an int. With a stride of 5120 and
    // 720 rows, at least 3686400 bytes must have arrived.
    if (width <= 0 || height <= 0 || data.size() < qint64(stride) * height) {
        fail(QStringLiteral("KWin's screenshot: %1x%2, stride %3, %4 bytes")
                 .arg(width)
                 .arg(height)
                 .arg(stride)
                 .arg(data.size()));
        return QImage();
    }
    // This QImage constructor only borrows the buffer, and data is gone on return, so copy() gives
    // the result pixels of its own.
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format)
        .copy();
}

QStringList KWin::closeWindows()
{
    return runScript(QStringLiteral("close"), QStringLiteral("closed "));
}

QStringList KWin::windows()
{
    return runScript(QStringLiteral("windows"), QStringLiteral("window "));
}

// kwin/NAME.js after kwin/kind.js, which both use, loaded and run through KWin's scripting
// interface, then unloaded; what it printed after "redpulse-stage: PREFIX", a line each.
QStringList KWin::runScript(const QString &name, const QString &prefix)
{
    // One name serves as file name, plugin name and end marker. The counter is shared by both
    // scripts: a first "windows" and then a "close" become redpulsewindows1 and redpulseclose2.
    const QString plugin = QStringLiteral("redpulse%1%2").arg(name).arg(++m_scripts);
    const QString path = directory() + QLatin1Char('/') + plugin + QStringLiteral(".js");
    const QByteArray kind = compositorSource(QStringLiteral("kwin/kind.js"));
    const QByteArray body = compositorSource(QStringLiteral("kwin/%1.js").arg(name));
    QByteArray script = kind + body;
    // Gives the script the same name that ends the marker awaited below.
    script.replace("@PLUGIN@", plugin.toUtf8());
    if (kind.isEmpty() || body.isEmpty() || !writeFile(path, script)) {
        fail(QStringLiteral("cannot write %1 from kwin/kind.js and kwin/%2.js").arg(path, name));
        return {};
    }
    QDBusConnection bus(busName());
    QDBusMessage load = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
        QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("loadScript"));
    load << path << plugin;
    const QDBusReply<int> id = bus.call(load, QDBus::Block, 5000);
    // KWin answers with the script's number, or a negative one when it refuses to load it.
    if (!id.isValid() || id.value() < 0) {
        fail(QStringLiteral("KWin did not load %1: %2").arg(path, id.error().message()));
        return {};
    }
    // Its object path differs between releases.
    for (const QString &object : {QStringLiteral("/Scripting/Script%1"), QStringLiteral("/%1")}) {
        // For number 0 this tries /Scripting/Script0, then /0. The path that does not exist
        // answers with an error and the loop moves on. If neither works, the absent end marker
        // reports it below.
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), object.arg(id.value()),
                QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run")),
            QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            break;
    }
    const QString done = QStringLiteral("redpulse-stage: done ") + plugin;
    // The outcome is not tested here, so that the script is unloaded even after a timeout; the
    // search for the marker below decides.
    waitUntil([&] { return log().contains(done); }, 5000);
    QDBusMessage unload = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
        QStringLiteral("/Scripting"), QStringLiteral("org.kde.kwin.Scripting"),
        QStringLiteral("unloadScript"));
    unload << plugin;
    bus.call(unload, QDBus::Block, 5000);

    // Taken once, so that all positions below refer to the same text while KWin may go on logging.
    const QString text = log();
    const int end = text.indexOf(done);
    if (end < 0) {
        fail(QStringLiteral("KWin did not run %1 to its end in 5 s").arg(path));
        return {};
    }
    const QString marker = QStringLiteral("redpulse-stage: ") + prefix;
    QStringList printed;
    // Starts from the previous script's end marker, so only lines between that one and this
    // script's own are collected. For the first script there is none, at is -1, and the search
    // begins at 0.
    int at = text.lastIndexOf(QStringLiteral("redpulse-stage: done "), end - 1);
    while ((at = text.indexOf(marker, at + 1)) >= 0 && at < end) {
        const int stop = text.indexOf(QLatin1Char('\n'), at);
        // A logged line ending in window Foo" yields Foo" here, and Foo once the quote is cut off.
        QString what = text.mid(at + marker.size(), stop - at - marker.size()).trimmed();
        // qDebug quotes what it prints.
        if (what.endsWith(QLatin1Char('"')))
            what.chop(1);
        printed << what;
    }
    return printed;
}

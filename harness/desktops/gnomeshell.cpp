#include "desktops/compositor.h"
#include "desktops/windowmanager.h"

#include "base/files.h"
#include "base/wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <functional>
#include <optional>

// gnome-shell, compositing in software here, with private session and system buses: as an X11
// window manager (--x11), and as a headless Wayland compositor (--headless --wayland) with an
// extension of ours (gnome-shell/) that closes windows, screenshots through
// org.gnome.Shell.Screenshot. It starts in its overview, which the stage closes as its user's
// first action would.
namespace {

const QString socketName = QStringLiteral("wayland-0");
// The extension, and its object on the session bus.
const QString extensionUuid = QStringLiteral("redpulse-stage@redpulse");
const QString stageObject = QStringLiteral("/io/redpulse/Stage");
const QString stageInterface = QStringLiteral("io.redpulse.Stage");

// The overview's state on the shell's bus: shown, hidden, or no answer.
std::optional<bool> overviewShown(QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")});
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
}

// Leaves the overview, which shows windows as thumbnails, as a user's first action does: once its
// start-up has shown it, and until it stays left, waiting with `waitFor`.
bool closeOverview(
    QDBusConnection &bus, const std::function<bool(const std::function<bool()> &)> &waitFor)
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"));
    set.setArguments({QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"),
        QVariant::fromValue(QDBusVariant(false))});
    bool shown = false;
    QElapsedTimer closedFor;
    return waitFor([&] {
        const std::optional<bool> state = overviewShown(bus);
        if (state == true) {
            shown = true;
            closedFor.invalidate();
            bus.call(set, QDBus::Block, 2000);
        } else if (state == false && shown) {
            if (!closedFor.isValid())
                closedFor.start();
            return closedFor.elapsed() >= 500;
        }
        QThread::msleep(50);
        return false;
    });
}

class GnomeShellX11 : public WindowManager
{
public:
    using WindowManager::WindowManager;

    bool start() override
    {
        // It tells a user without its display manager, once, that it cannot lock the screen;
        // this desktop's user has been told.
        if (writeFile(QStringLiteral("home/.local/share/gnome-shell/lock-warning-shown"), {})
                .isEmpty())
            return false;
        QProcess *shell = startProgram({QStringLiteral("--x11")}, {}, true);
        if (!shell || !waitUntilReady(shell))
            return false;
        const QString connection = QStringLiteral("redpulse-overview:") + host().directory();
        bool closed = false;
        {
            QDBusConnection bus
                = QDBusConnection::connectToBus(host().sessionBusAddress(), connection);
            closed = closeOverview(bus,
                [&](const std::function<bool()> &ready) { return waitWhileRunning(ready, shell); });
        }
        QDBusConnection::disconnectFromBus(connection);
        return closed || fail(QStringLiteral("gnome-shell's overview did not close"));
    }
};

// It asks the login manager on the system bus about its seat, and runs as a session's user.
const Desktop x11 = [] {
    Desktop d = windowManagerRow<GnomeShellX11>("gnome-shell", "gnome-shell", "GNOME Shell", 6);
    d.currentDesktop = "GNOME";
    compositesInSoftware(&d);
    d.sessionBus = true;
    d.systemBus = true;
    return d;
}();
const Desktops::Registrar x11Registered(x11);

class GnomeShell : public Compositor
{
public:
    using Compositor::Compositor;
    bool start() override;
    QImage screenshot() override;
    QStringList closeWindows() override;

private:
    int m_shots = 0; // screenshots taken, each into a file of its own
};

// It needs a system bus too, or its login-manager client ends it; its output has no scale but 1.
const Desktop wayland = [] {
    Desktop d = compositorRow<GnomeShell>("gnome-shell", "gnome-shell", 4);
    compositesInSoftware(&d);
    d.sessionBus = true;
    d.systemBus = true;
    d.scales = false;
    return d;
}();
const Desktops::Registrar waylandRegistered(wayland);

} // namespace

// gnome-shell as a headless Wayland compositor on one virtual monitor, with an extension of ours
// that closes windows, its settings in a key file of the stage's.
bool GnomeShell::start()
{
    const QString home = stageEnvironment().value(QStringLiteral("HOME"));
    const QString extension
        = home + QStringLiteral("/.local/share/gnome-shell/extensions/") + extensionUuid;
    const QString settings = home + QStringLiteral("/.config/glib-2.0/settings");
    if (!QDir().mkpath(extension) || !QDir().mkpath(settings))
        return fail(QStringLiteral("cannot make gnome-shell's directories in %1").arg(home));
    // Extensions are modules from release 45 on, scripts before.
    const QString release = QString::fromLocal8Bit(
        run(QStringLiteral("gnome-shell"), {QStringLiteral("--version")}, stageEnvironment()))
                                .trimmed()
                                .section(QLatin1Char(' '), -1);
    const int major = release.section(QLatin1Char('.'), 0, 0).toInt();
    if (major <= 0)
        return fail(QStringLiteral("cannot tell gnome-shell's release"));
    const QByteArray metadata = R"({"uuid": ")" + extensionUuid.toUtf8()
        + R"(", "name": "redpulse stage", "description": "Closes windows for the tests", )"
          R"("shell-version": [")"
        + QByteArray::number(major) + R"("]})" + '\n';
    // The extension's body, with its release's imports before it and its entry point after.
    const QByteArray header = major >= 45
        ? "import Gio from 'gi://Gio';\n"
          "import Meta from 'gi://Meta';\n"
          "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n"
        : "const { Gio, Meta } = imports.gi;\n"
          "class Extension {}\n";
    const QByteArray footer = major >= 45 ? "export default Stage;\n"
                                          : "function init() {\n    return new Stage();\n}\n";
    const QByteArray body = compositorSource(QStringLiteral("gnome-shell/extension.js"));
    if (body.isEmpty())
        return fail(QStringLiteral("cannot read gnome-shell/extension.js"));
    const QByteArray script = header + '\n' + body + '\n' + footer;
    const QByteArray keyfile = "[org/gnome/shell]\nenabled-extensions=['" + extensionUuid.toUtf8()
        + "']\n\n[org/gnome/desktop/interface]\nenable-animations=false\n"
          // Do not disturb: its banner about running as root would lie over the window.
          "\n[org/gnome/desktop/notifications]\nshow-banners=false\n";
    if (!writeFile(extension + QStringLiteral("/metadata.json"), metadata)
        || !writeFile(extension + QStringLiteral("/extension.js"), script)
        || !writeFile(settings + QStringLiteral("/keyfile"), keyfile))
        return fail(QStringLiteral("cannot write gnome-shell's extension or settings"));

    const QSize size = outputSize();
    QStringList arguments = {QStringLiteral("--headless"), QStringLiteral("--wayland"),
        QStringLiteral("--virtual-monitor"),
        QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
        QStringLiteral("--wayland-display=") + socketName};
    if (!onXWayland())
        arguments << QStringLiteral("--no-x11");
    QProcessEnvironment env = stageEnvironment();
    // Settings from the key file: no dconf service.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    startService(QStringLiteral("gnome-shell"), arguments, env);
    if (!process())
        return false;
    setWaylandDisplay(env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socketName);

    // Ready once our extension answers on the bus.
    QDBusConnection bus = QDBusConnection::connectToBus(sessionBusAddress(), busName());
    bool ready = waitFor([&] {
        if (!QFileInfo::exists(waylandDisplay()) || !bus.isConnected())
            return false;
        QDBusMessage introspect = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
            stageObject, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect"));
        const QDBusReply<QString> reply = bus.call(introspect, QDBus::Block, 2000);
        return reply.isValid()
            && reply.value().contains(stageInterface)
            // Its start-up ends by opening the overview, after this.
            && log().contains(QStringLiteral("GNOME Shell started at"));
    });
    if (!ready)
        return startFailed(QStringLiteral("no socket or extension"));

    // It opens in its overview; leave it as its user's first action would.
    if (!closeOverview(bus, [this](const std::function<bool()> &ready) { return waitFor(ready); }))
        return startFailed(QStringLiteral("its overview stayed open"));

    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get.setArguments({QStringLiteral("org.gnome.Shell"), QStringLiteral("ShellVersion")});
    const QDBusMessage version = bus.call(get, QDBus::Block, 2000);
    setVersion(QStringLiteral("gnome-shell ")
        + (version.arguments().isEmpty()
                ? QString()
                : qdbus_cast<QDBusVariant>(version.arguments().first()).variant().toString()));

    if (onXWayland()) {
        // Its compositor has XWayland up before the shell starts, with a cookie of its own.
        setXDisplay(QRegularExpression(QStringLiteral("Using public X11 display (:\\d+)"))
                        .match(log())
                        .captured(1));
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QStringList cookies = QDir(runtime).entryList(
            {QStringLiteral(".*-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
        if (xDisplay().isEmpty() || cookies.isEmpty())
            return startFailed(QStringLiteral("no XWayland display or cookie"));
        setXAuthority(runtime + QLatin1Char('/') + cookies.first());
    }
    return true;
}

// The shell serves screenshots only to the screenshot tool (and its portals): be it, by name.
QImage GnomeShell::screenshot()
{
    QDBusConnection bus(busName());
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Screenshot"))
        && !bus.registerService(QStringLiteral("org.gnome.Screenshot"))) {
        fail(QStringLiteral("cannot own org.gnome.Screenshot: ") + bus.lastError().message());
        return QImage();
    }
    const QString file = directory() + QStringLiteral("/shot-%1.png").arg(++m_shots);
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell/Screenshot"), QStringLiteral("org.gnome.Shell.Screenshot"),
        QStringLiteral("Screenshot"));
    message << false << false << file;
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || !reply.arguments().first().toBool()) {
        fail(QStringLiteral("gnome-shell's screenshot failed: ") + reply.errorMessage());
        return QImage();
    }
    QImage image(file);
    QFile::remove(file);
    if (image.isNull())
        fail(QStringLiteral("gnome-shell's screenshot %1 is not readable").arg(file));
    return image;
}

QStringList GnomeShell::closeWindows()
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

#include "desktops/compositor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// gnome-shell (--headless --wayland) with private session and system buses and an extension of
// ours (gnome-shell/) that closes windows; screenshots through org.gnome.Shell.Screenshot. It
// starts in its overview, which the stage closes as its user's first action would.
namespace {

const QString socketName = QStringLiteral("wayland-0");
// The extension, and its object on the session bus.
const QString extensionUuid = QStringLiteral("redpulse-stage@redpulse");
const QString stageObject = QStringLiteral("/io/redpulse/Stage");
const QString stageInterface = QStringLiteral("io.redpulse.Stage");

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

} // namespace

// It needs a system bus too, or its login-manager client ends it; its output has no scale but 1.
const Desktop Desktops::gnomeShellWayland = [] {
    Desktop d = compositorRow<GnomeShell>("gnome-shell", "gnome-shell");
    compositesInSoftware(&d);
    d.sessionBus = true;
    d.systemBus = true;
    d.scales = false;
    return d;
}();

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
    const QByteArray body = CompositorFiles::source(QStringLiteral("gnome-shell/stage.js"));
    if (body.isEmpty())
        return fail(QStringLiteral("cannot read gnome-shell/stage.js"));
    const QByteArray script = header + '\n' + body + '\n' + footer;
    const QByteArray keyfile = "[org/gnome/shell]\nenabled-extensions=['" + extensionUuid.toUtf8()
        + "']\n\n[org/gnome/desktop/interface]\nenable-animations=false\n"
          // Do not disturb: its banner about running as root would lie over the window.
          "\n[org/gnome/desktop/notifications]\nshow-banners=false\n";
    if (!CompositorFiles::write(extension + QStringLiteral("/metadata.json"), metadata)
        || !CompositorFiles::write(extension + QStringLiteral("/extension.js"), script)
        || !CompositorFiles::write(settings + QStringLiteral("/keyfile"), keyfile))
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
    const auto property = [&](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
            QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
            method);
        message.setArguments(
            QVariantList {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")}
            + arguments);
        return bus.call(message, QDBus::Block, 2000);
    };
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
    property(QStringLiteral("Set"), {QVariant::fromValue(QDBusVariant(false))});
    ready = waitFor([&] {
        const QDBusMessage reply = property(QStringLiteral("Get"), {});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && !qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    });
    if (!ready)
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
        // mutter has XWayland up before the shell starts, with a cookie of its own.
        setXDisplay(QRegularExpression(QStringLiteral("Using public X11 display (:\\d+)"))
                        .match(log())
                        .captured(1));
        const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
        const QStringList cookies = QDir(runtime).entryList(
            {QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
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

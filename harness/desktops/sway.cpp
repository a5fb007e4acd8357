/*
 * Runs sway on a headless wlroots output and controls it through its IPC socket. start() writes a
 * configuration, launches sway with a socket path chosen in advance and waits until it answers
 * there. closeWindows() and showEmptyWorkspace() then pass that path to swaymsg, so both need a
 * successful start() first.
 */
#include "base/files.h"
#include "desktops/wlroots.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

// sway, as nobody (see WlrootsCompositor); closing with its `kill` command.
namespace {

class Sway : public WlrootsCompositor
{
public:
    using WlrootsCompositor::WlrootsCompositor;
    bool start() override;
    QStringList closeWindows() override;
    bool showEmptyWorkspace() override;

private:
    // Path of the IPC socket, set in start(): sway gets it as SWAYSOCK, and swaymsg by -s.
    QString m_ipc;
};

// Its outputs scale by fractions too (Qt 5 draws at the next whole scale there).
const Desktop sway = [] {
    Desktop d = compositorRow<Sway>("sway", "sway", 2);
    d.fractionalScales = true;
    return d;
}();
const Desktops::Registrar registered(sway);

} // namespace

bool Sway::start()
{
    if (!makeRuntime())
        return false;
    // Sway takes the resolution in device pixels and divides it by the scale. For 1280x720 at 1.5
    // it is told 1920x1080, and clients still see 1280x720.
    const QSize device = outputSize() * scale();
    QByteArray config = QStringLiteral("output HEADLESS-1 resolution %1x%2 scale %3\n")
                            .arg(device.width())
                            .arg(device.height())
                            .arg(scale())
                            .toUtf8();
    config += "default_border none\ndefault_floating_border none\n";
    // XWayland started at once, as a desktop's is by the time its user starts a program.
    config += onXWayland() ? "xwayland force\nexec " + writeDisplay().toUtf8() + '\n'
                           : QByteArray("xwayland disable\n");
    const QString configPath = directory() + QStringLiteral("/sway.config");
    if (!writeFile(configPath, config))
        return fail(QStringLiteral("cannot write %1").arg(configPath));

    // Sway's default socket name contains its process id; naming it here makes the path known
    // before sway runs.
    m_ipc = runtime() + QStringLiteral("/ipc.sock");
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("SWAYSOCK"), m_ipc);
    if (!startAsUser({QStringLiteral("sway"), QStringLiteral("-c"), configPath}, extra))
        return false;

    // Ready once its IPC answers and its Wayland socket exists.
    QByteArray version;
    // The files are checked first, so swaymsg is not launched before there is a socket to ask. The
    // output of the last round stays in version for use below.
    const bool ready = waitFor([&] {
        if (!hasSocket() || !QFileInfo::exists(m_ipc))
            return false;
        QProcess msg;
        msg.start(QStringLiteral("swaymsg"),
            {QStringLiteral("-s"), m_ipc, QStringLiteral("-r"), QStringLiteral("-t"),
                QStringLiteral("get_version")});
        msg.waitForFinished(5000);
        version = msg.readAllStandardOutput();
        return msg.exitStatus() == QProcess::NormalExit && msg.exitCode() == 0;
    });
    if (!ready)
        return startFailed(QStringLiteral("no socket or IPC"));
    setVersion(QStringLiteral("sway ")
        + QJsonDocument::fromJson(version)
              .object()
              .value(QStringLiteral("human_readable"))
              .toString());
    return !onXWayland() || waitForXWayland();
}

QStringList Sway::closeWindows()
{
    // If this fails, the tree parses to an empty object, the walk finds nothing and the list comes
    // back empty.
    const QByteArray tree = run(QStringLiteral("swaymsg"),
        {QStringLiteral("-s"), m_ipc, QStringLiteral("-r"), QStringLiteral("-t"),
            QStringLiteral("get_tree")},
        clientEnvironment());
    QStringList closed;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const QJsonObject &)> visit = [&](const QJsonObject &node) {
        // Windows have both keys; outputs, workspaces and plain containers do not, and are only
        // descended into.
        if (node.contains(QStringLiteral("pid")) && node.contains(QStringLiteral("shell"))) {
            const bool onX
                = node.value(QStringLiteral("shell")).toString() == QLatin1String("xwayland");
            const QString what
                = QStringLiteral("%1 window '%2' of pid %3")
                      .arg(onX ? QStringLiteral("XWayland") : QStringLiteral("Wayland"),
                          node.value(QStringLiteral("name")).toString())
                      .arg(node.value(QStringLiteral("pid")).toInt());
            // Qt hands out JSON numbers as doubles; the cast makes the id print as an integer, so
            // 12 gives "[con_id=12] kill".
            const QString command = QStringLiteral("[con_id=%1] kill")
                                        .arg(qint64(node.value(QStringLiteral("id")).toDouble()));
            // Only a null result counts as failure; empty output is still success.
            if (!run(QStringLiteral("swaymsg"), {QStringLiteral("-s"), m_ipc, command},
                    clientEnvironment())
                     .isNull()) {
                note(QStringLiteral("closed ") + what);
                closed << what;
            }
        }
        // Sway lists floating windows apart from tiled ones, so both arrays are walked. A missing
        // one reads as empty, which ends the recursion.
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const auto &child : node.value(QLatin1String(children)).toArray())
                visit(child.toObject());
        }
    };
    visit(QJsonDocument::fromJson(tree).object());
    return closed;
}

// Sway creates workspace 9 when it is first switched to, and it is empty as long as no window has
// been put there.
bool Sway::showEmptyWorkspace()
{
    // Views on a workspace not shown are given no frame callbacks.
    return !run(QStringLiteral("swaymsg"),
        {QStringLiteral("-s"), m_ipc, QStringLiteral("workspace 9")}, clientEnvironment())
                .isNull();
}

#include "desktops/wlroots.h"

#include "base/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>

// wayfire, Raspberry Pi OS's compositor before labwc, as nobody (see WlrootsCompositor), with a
// configuration of the plugins its default one loads for windows and their keys, and autostart,
// which gives DISPLAY to what it starts. Its user closes a window with its close binding
// (core's close_top_view, <alt> KEY_F4), pressed on a virtual keyboard.
//
// It renders only with OpenGL ES, on a DRM render node: wlroots' backend's, or the one
// WLR_RENDER_DRM_DEVICE names; wlroots' pixman renderer, which sway, cage and labwc draw with
// here, it takes from 0.10 on, built against wlroots 0.19. Where there is no render node (no GPU,
// no /dev/dri) it ends at once, saying so, and its rows skip with that.
namespace {

class Wayfire : public WlrootsCompositor
{
public:
    using WlrootsCompositor::WlrootsCompositor;
    bool start() override;
    QStringList closeWindows() override { return closeWithAltF4(); }
};

// wlroots' headless output is 1280x720, as with labwc.
const Desktop wayfire = [] {
    Desktop d = compositorRow<Wayfire>("wayfire", "wayfire", 7);
    d.outputSize = QSize(1280, 720);
    d.scales = false;
    d.cannot.run = QStringLiteral("wayfire renders only with OpenGL ES on a DRM render node, and "
                                  "this machine has no /dev/dri");
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire};
    return d;
}();
const Desktops::Registrar registered(wayfire);

} // namespace

bool Wayfire::start()
{
    if (!onHeadlessOutput())
        return false;
    // "0.9.0-unknown (Dec 24 2024) branch unknown"
    const QByteArray said
        = run(QStringLiteral("wayfire"), {QStringLiteral("--version")}, stageEnvironment())
              .trimmed();
    if (said.isNull())
        return false;
    setVersion(QStringLiteral("wayfire ")
        + QString::fromLocal8Bit(said)
              .section(QLatin1Char(' '), 0, 0)
              .section(QLatin1Char('-'), 0, 0));
    if (!makeRuntime())
        return false;
    QByteArray config = "[core]\nplugins = autostart command place resize move vswitch\n"
                        "xwayland = "
        + QByteArray(onXWayland() ? "true" : "false")
        + "\n\n[autostart]\nautostart_wf_shell = false\n";
    if (onXWayland())
        config += "display = sh -c '" + writeDisplay().toUtf8() + "'\n";
    const QString configPath = directory() + QStringLiteral("/wayfire.ini");
    if (!writeFile(configPath, config))
        return fail(QStringLiteral("cannot write %1").arg(configPath));
    // It logs on standard output: into its log with the rest.
    if (!startAsUser({QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("exec wayfire -c '%1' 1>&2").arg(configPath)}))
        return false;
    // Ended: gone, or a zombie (the service is not reaped while nothing runs the event loop).
    const qint64 pid = process()->processId();
    const auto ended = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    };
    const bool up = waitFor([&] { return hasSocket() || ended(); }) && hasSocket();
    if (!up && log().contains(QLatin1String("Failed to get DRM file descriptor"))
        && !QDir(QStringLiteral("/dev/dri")).exists()) {
        setCannotRun(desktop().cannot.run
            + QStringLiteral(": %1 ended at start, saying \"Failed to get DRM file descriptor\"")
                  .arg(version()));
        return startFailed(QStringLiteral("no DRM render node"));
    }
    if (!up)
        return startFailed(QStringLiteral("no socket"));
    return !onXWayland() || waitForXWayland();
}

#include "desktops/wlroots.h"

#include <QProcess>

// labwc, Raspberry Pi OS's compositor, as its session starts it (no configuration of ours: its
// built-in key bindings), as nobody (see WlrootsCompositor), with a mouse. Its user closes a
// window with its close binding, Alt+F4, pressed here on a virtual keyboard. It sets no output
// mode of its own, so its output is wlroots' headless one, 1280x720.
namespace {

class Labwc : public WlrootsCompositor
{
public:
    using WlrootsCompositor::WlrootsCompositor;
    bool start() override;
    QStringList closeWindows() override { return closeWithAltF4(); }
};

// Raspberry Pi OS plays through PipeWire.
const Desktop labwc = [] {
    Desktop d = compositorRow<Labwc>("labwc", "labwc", 6);
    d.outputSize = QSize(1280, 720);
    d.scales = false;
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire};
    d.releases = QStringList {QStringLiteral("trixie")};
    return d;
}();
const Desktops::Registrar registered(labwc);

} // namespace

bool Labwc::start()
{
    if (!onHeadlessOutput())
        return false;
    // "labwc 0.8.3"
    const QByteArray said
        = run(QStringLiteral("labwc"), {QStringLiteral("-v")}, stageEnvironment()).trimmed();
    if (said.isNull())
        return false;
    setVersion(QString::fromLocal8Bit(said));
    if (!makeRuntime())
        return false;
    // What it starts (-s: split into words, run without a shell) gets DISPLAY where its XWayland
    // runs, as its autostart has it in a session; its XWayland is up once an X client connects.
    // And a user's mouse: labwc draws its own cursor wherever no client's surface has the pointer,
    // which with no pointer device at all is always (docs/known-behaviour.md), so the pointer is
    // moved, on a virtual pointer, once a window is full screen, as a hand on the mouse does;
    // the program's blank cursor then hides it.
    const QString hand = QStringLiteral("while wlrctl toplevel waitfor state:fullscreen; do "
                                        "wlrctl pointer move 1 1; "
                                        "wlrctl toplevel wait state:fullscreen; done");
    const QString session = onXWayland() ? writeDisplay() + QStringLiteral("; ") + hand : hand;
    const QStringList arguments {
        QStringLiteral("labwc"), QStringLiteral("-s"), QStringLiteral("sh -c '%1'").arg(session)};
    if (!startAsUser(arguments))
        return false;
    if (!waitFor([&] { return hasSocket(); }))
        return startFailed(QStringLiteral("no socket"));
    return !onXWayland() || waitForXWayland();
}

#include "desktops/windowmanager.h"

#include <QProcess>

// Cinnamon: its shell, `cinnamon`, on muffin (its window manager, built into it as a library, as
// gnome-shell is on mutter), with a private session bus and its settings in a key file (no dconf
// service). It composites with Mesa's llvmpipe here, yet shows each frame as it is painted (frame
// gaps of 12 to 20 ms, every screenshot true): its frames are held to the frame gap, which its
// late first frame needs to place the clock, and only its opening animation is allowed for. Its
// panel, applets and settings daemons' clients come up as in its session, less the daemons
// themselves. Its user closes a window with its close binding, Alt+F4
// (org.cinnamon.desktop.keybindings.wm close).
namespace {

class Cinnamon : public WindowManager
{
public:
    using WindowManager::WindowManager;

    bool start() override
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        // As cinnamon-session starts it (cinnamon.desktop).
        QProcess *shell = startProgram({QStringLiteral("--replace")}, env);
        return shell && waitUntilReady(shell);
    }

    qint64 closeWindow() override { return pressKeys(QStringLiteral("Alt_L+F4")); }
};

const Desktop cinnamon = [] {
    Desktop d = windowManagerRow<Cinnamon>("cinnamon", "cinnamon", "Mutter (Muffin)", 10);
    d.currentDesktop = "X-Cinnamon";
    d.composites = true;
    d.settleTime = Bounds::compositedSettle;
    d.sessionBus = true;
    return d;
}();
const Desktops::Registrar registered(cinnamon);

} // namespace

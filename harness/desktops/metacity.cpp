#include "desktops/windowmanager.h"

#include <QProcess>

// metacity, GNOME Flashback's window manager, with its settings as the session leaves them (it
// composites, with XRender); its user closes a window with its close binding, Alt+F4
// (org.gnome.desktop.wm.keybindings close).
namespace {

class Metacity : public WindowManager
{
public:
    using WindowManager::WindowManager;

    qint64 closeWindow() override { return pressKeys(QStringLiteral("Alt_L+F4")); }

protected:
    // As gnome-session starts it, less the session manager.
    QStringList arguments() const override { return {QStringLiteral("--sm-disable")}; }
};

const Desktop metacity = [] {
    Desktop d = windowManagerRow<Metacity>("metacity", "metacity", "Metacity", 9);
    d.currentDesktop = "GNOME-Flashback:GNOME";
    d.composites = true;
    return d;
}();
const Desktops::Registrar registered(metacity);

} // namespace

#include "desktops/windowmanager.h"

#include <QProcess>

// marco, MATE's window manager, in two rows: with its compositor and without, as MATE's control
// centre turns it on and off (org.mate.Marco.general compositing-manager), the setting in a key
// file (no dconf service). Its user closes a window with its close binding, Alt+F4.
namespace {

class Marco : public WindowManager
{
public:
    using WindowManager::WindowManager;

    bool start() override
    {
        const QByteArray keyfile = QByteArrayLiteral("[org/mate/marco/general]\n")
            + "compositing-manager=" + (desktop().composites ? "true" : "false") + '\n';
        if (writeFile(QStringLiteral("home/.config/glib-2.0/settings/keyfile"), keyfile).isEmpty())
            return false;
        QProcessEnvironment env;
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        // As mate-session starts it, less the session manager.
        QProcess *manager = startProgram({QStringLiteral("--sm-disable")}, env);
        return manager && waitUntilReady(manager);
    }

    qint64 closeWindow() override { return pressKeys(QStringLiteral("Alt_L+F4")); }
};

Desktop marcoRow(const char *key, bool composites)
{
    Desktop d = windowManagerRow<Marco>(key, "marco", "Metacity (Marco)", composites ? 8 : 7);
    d.currentDesktop = "MATE";
    // Its compositor shows a frame a while after the program painted it, later at times than
    // the probe's frame gaps allow: the clock is placed by causality there.
    d.composites = composites;
    d.lateFrames = composites;
    return d;
}

const Desktop plain = marcoRow("marco", false);
const Desktop composited = marcoRow("marco-composited", true);
const Desktops::Registrar plainRegistered(plain);
const Desktops::Registrar compositedRegistered(composited);

} // namespace

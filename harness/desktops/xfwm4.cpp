#include "desktops/windowmanager.h"

// xfwm4, compositing (in a way that shows every frame): it keeps its settings in xfconf, on the
// session bus.
namespace {

class Xfwm4 : public WindowManager
{
public:
    using WindowManager::WindowManager;

protected:
    QStringList arguments() const override { return {QStringLiteral("--sm-client-disable")}; }
};

const Desktop xfwm4 = [] {
    Desktop d = windowManagerRow<Xfwm4>("xfwm4", "xfwm4", "Xfwm4", 2);
    d.currentDesktop = "XFCE";
    d.composites = true;
    d.sessionBus = true;
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire};
    return d;
}();
const Desktops::Registrar registered(xfwm4);

} // namespace

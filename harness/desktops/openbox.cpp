#include "desktops/windowmanager.h"

// openbox, the reference window manager: the X11 stage's default, with every sound server.
namespace {

class Openbox : public WindowManager
{
public:
    using WindowManager::WindowManager;

protected:
    // As its session starts it, less the session manager.
    QStringList arguments() const override { return {QStringLiteral("--sm-disable")}; }
};

} // namespace

const Desktop Desktops::openbox = [] {
    Desktop d = windowManagerRow<Openbox>("openbox", "openbox", "Openbox", 1);
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire, SoundServer::PipeWireAt44100};
    return d;
}();

namespace {
const Desktops::Registrar registered(Desktops::openbox);
} // namespace

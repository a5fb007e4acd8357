#include "desktops/windowmanager.h"

// mutter as an X11 compositing window manager, compositing in software here.
namespace {

class Mutter : public WindowManager
{
public:
    using WindowManager::WindowManager;

protected:
    QStringList arguments() const override { return {QStringLiteral("--x11")}; }
};

const Desktop mutter = [] {
    Desktop d = windowManagerRow<Mutter>("mutter", "mutter", "Mutter", 5);
    compositesInSoftware(&d);
    return d;
}();
const Desktops::Registrar registered(mutter);

} // namespace

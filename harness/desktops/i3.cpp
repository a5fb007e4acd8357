#include "desktops/windowmanager.h"

#include "base/clock.h"

#include <QProcess>

// i3, a tiling window manager, with a configuration of its own, which has no bar and none of the
// default's first-run wizard; its close binding runs its `kill` command.
namespace {

class I3 : public WindowManager
{
public:
    using WindowManager::WindowManager;

    bool start() override
    {
        const QString config = writeFile(QStringLiteral("i3.config"), "font pango:monospace 8\n");
        if (config.isEmpty())
            return false;
        QProcess *manager = startProgram({QStringLiteral("-c"), config});
        return manager && waitUntilReady(manager);
    }

    qint64 closeWindow() override
    {
        const qint64 at = monotonicNow();
        QProcess *kill = host().launchOnDesktop(QStringLiteral("i3-msg"), {QStringLiteral("kill")});
        if (!kill->waitForFinished(10000) || kill->exitCode() != 0) {
            fail(QStringLiteral("i3-msg kill failed: ")
                + QString::fromLocal8Bit(kill->readAllStandardError()));
            return -1;
        }
        return at;
    }
};

const Desktop i3 = [] {
    Desktop d = windowManagerRow<I3>("i3", "i3", "i3", 3);
    d.currentDesktop = "i3";
    return d;
}();
const Desktops::Registrar registered(i3);

} // namespace

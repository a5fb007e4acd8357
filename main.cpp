#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSound>

#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The toolkit itself ends the process with exit(1) when it loses its X server. The exit-time
// destructors that would follow free the sound's sample while the sound server's thread still
// reads it; a thread's own objects go first at exit(), so this one ends the process before them.
struct ExitTimeDestructorsSkipped
{
    ExitTimeDestructorsSkipped() = default;
    ~ExitTimeDestructorsSkipped() { std::_Exit(EXIT_FAILURE); }
    ExitTimeDestructorsSkipped(const ExitTimeDestructorsSkipped &) = delete;
    ExitTimeDestructorsSkipped &operator=(const ExitTimeDestructorsSkipped &) = delete;
};

} // namespace

int main(int argc, char **argv)
{
    thread_local ExitTimeDestructorsSkipped skipped;
    QGuiApplication app(argc, argv);
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    QSound::play(QStringLiteral(":/music/aasderr.wav"));

    int status = 0;
    {
        Window window;
        // A Wayland compositor gone as the toolkit connected leaves it only a placeholder screen,
        // of no size, and nothing to make a window's surface with: the toolkit ends the process
        // with 1 once it sees the connection broken, and a window made before that crashes it.
        // So the window is shown once a screen is there.
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (screen && screen->geometry().isEmpty()) {
            QObject::connect(&app, &QGuiApplication::screenAdded, &window, [&window] {
                if (!window.isVisible())
                    window.showFullScreen();
            });
        } else {
            window.showFullScreen();
        }
        status = app.exec();
    }

    // The application object is left to the process's end. Qt 5's teardown of it can crash or
    // hang: the Wayland plugin stops its event threads only after the event dispatcher they wake
    // is gone, and can leave one of them waiting for a read for ever; and the sound, while its
    // sample still loads, waits for a loading thread whose events are no longer delivered.
    // Nothing is left to write: the program keeps no files, and the window system and sound
    // server let go of a client that exits.
#ifdef __SANITIZE_ADDRESS__
    // Where the sanitizers would have looked for leaks at exit.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

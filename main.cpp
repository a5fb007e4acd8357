#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSound>

#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    QSound::play(QStringLiteral(":/music/aasderr.wav"));

    int status = 0;
    {
        Window window;
        window.showFullScreen();
        status = app.exec();
    }

    // The application object is left to the process's end. Qt 5's teardown of it can crash or
    // hang: the Wayland plugin stops its event threads only after the event dispatcher they wake
    // is gone, and a sound still playing is torn down with it. Nothing is left to write: the
    // program keeps no files, and the window system and sound server let go of a client that
    // exits.
#ifdef __SANITIZE_ADDRESS__
    // Where the sanitizers would have looked for leaks at exit.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

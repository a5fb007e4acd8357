#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSound>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    QSound::play(QStringLiteral(":/music/aasderr.wav"));

    Window window;
    window.showFullScreen();

    return app.exec();
}

// redpulse's window closed by the compositor with an expose for it still queued, as gnome-shell
// can deliver them: Qt destroys the platform window on the close, then hands the expose to the
// window, whose paint would need the surface that is gone. The events are the ones Qt's Wayland
// plugin queues; the rest is redpulse's start and end. It ends with redpulse's status, 0, if the
// window survives that expose, and with 2 if it is never exposed.
#include "window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <qpa/qwindowsysteminterface.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 2;
    {
        Window window;
        window.showFullScreen();

        QElapsedTimer waited;
        waited.start();
        while (!window.isExposed() && waited.elapsed() <= 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (window.isExposed()) {
            // Queued, so that both are delivered by the event loop, in this order.
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                &window);
            QWindowSystemInterface::handleExposeEvent<QWindowSystemInterface::AsynchronousDelivery>(
                &window, QRect(QPoint(), window.size()));
            status = app.exec();
        }
    }
    // As redpulse ends: the application object's teardown left to the process's end.
    std::_Exit(status);
}

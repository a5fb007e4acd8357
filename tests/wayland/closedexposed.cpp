// redpulse's window closed by the compositor with an expose for it still queued, as gnome-shell
// can deliver them: Qt destroys the platform window on the close, then hands the expose to the
// window, whose paint would need the surface that is gone. The events are the ones Qt's Wayland
// plugin queues; the rest is redpulse's start and end. It ends with redpulse's status, 0, if the
// window survives that expose.
#include "window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <qpa/qwindowsysteminterface.h>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Window window;
    window.showFullScreen();

    QElapsedTimer waited;
    waited.start();
    while (!window.isExposed()) {
        if (waited.elapsed() > 10000)
            return 2;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    // Queued, so that both are delivered by the event loop, in this order.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(&window);
    QWindowSystemInterface::handleExposeEvent<QWindowSystemInterface::AsynchronousDelivery>(
        &window, QRect(QPoint(), window.size()));
    return app.exec();
}

// Preloaded into the program by the closing case: its window closed by the compositor with an
// expose for it still queued, as gnome-shell can deliver them. Once the window is first exposed
// (the program's exposeEvent hands the event to the toolkit's, through its procedure linkage
// table), the close and an expose are queued through Qt's platform interface, the events its
// Wayland plugin queues, so that the event loop delivers both, in this order: Qt destroys the
// platform window on the close, then hands the expose to the window. On standard error it says
// when it queued them ("closedexposed: queued at=MS", on the monotonic clock) and, when the
// window gets that expose after its close, "closedexposed: exposed after the close".
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintDeviceWindow>
#include <qpa/qwindowsysteminterface.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

// Watches the window's events for the expose after the close.
class AfterClose : public QObject
{
public:
    explicit AfterClose(QObject *parent)
        : QObject(parent)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            m_closed = true;
        } else if (event->type() == QEvent::Expose && m_closed && !m_said) {
            m_said = true;
            std::fprintf(stderr, "closedexposed: exposed after the close\n");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_closed = false;
    bool m_said = false;
};

} // namespace

// QPaintDeviceWindow::exposeEvent(QExposeEvent *), by its mangled name.
extern "C" void exposed(QPaintDeviceWindow *window, QExposeEvent *event) __asm__(
    "_ZN18QPaintDeviceWindow11exposeEventEP12QExposeEvent");

extern "C" void exposed(QPaintDeviceWindow *window, QExposeEvent *event)
{
    using Real = void (*)(QPaintDeviceWindow *, QExposeEvent *);
    static const Real real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN18QPaintDeviceWindow11exposeEventEP12QExposeEvent"));
    real(window, event);
    static bool queued = false;
    if (queued || !window->isExposed())
        return;
    queued = true;
    window->installEventFilter(new AfterClose(window));
    // Queued, so that both are delivered by the event loop, in this order.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(window);
    QWindowSystemInterface::handleExposeEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, QRect(QPoint(), window->size()));
    QElapsedTimer clock;
    clock.start();
    std::fprintf(stderr, "closedexposed: queued at=%lld\n", clock.msecsSinceReference());
}

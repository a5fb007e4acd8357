// Preloaded into the program by the teardown case: each time the Wayland plugin's event thread
// for the default queue is woken to poll (the GUI thread has prepared a read for it, in its
// readAndDispatchEvents), it lags before it looks again at what woke it, with its mutex free.
// A stop of the display meanwhile (its destructor, the last step of the application's teardown)
// finds the thread that way: it leaves without reading or cancelling the read prepared for it,
// and the frame queue's thread, reading the same socket, waits for that read for ever in
// wl_display_read_events (README, Known behaviour). Only the plugin calls this wait through its
// procedure linkage table on a thread of that name; everything else waits as before.
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <ctime>

namespace {

// Far longer than the GUI thread takes from the last events it dispatches to the display's
// destructor, far shorter than a frame callback's timeout.
constexpr long lagMs = 200;

bool onEventThread()
{
    char name[16] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0
        && std::strncmp(name, "WaylandEventThr", 15) == 0;
}

} // namespace

bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    using Real = bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer);
    static const Real real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer"));
    const bool woken = real(this, lockedMutex, deadline);
    if (woken && onEventThread()) {
        lockedMutex->unlock();
        const timespec lag = {0, lagMs * 1000 * 1000};
        nanosleep(&lag, nullptr);
        lockedMutex->lock();
    }
    return woken;
}

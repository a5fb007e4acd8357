// Preloaded into the program by the teardown case: the sound's sample is still loading when the
// program ends. QtMultimedia's sample cache loads it on a thread of its own, whose first step
// makes the network access manager that fetches it (QtMultimedia calls that constructor through
// its procedure linkage table). Here that step waits until the program's event loop has returned
// and its teardown is under way, then goes on as before: what the loading thread does afterwards
// is its own (README, Known behaviour).
#include <dlfcn.h>

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> loopReturned {false};

void sleepMs(long ms)
{
    const timespec pause = {ms / 1000, ms % 1000 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

} // namespace

// QGuiApplication::exec(), which the program's main calls, and
// QNetworkAccessManager::QNetworkAccessManager(QObject *), by their mangled names: a definition of
// the constructor itself would construct the object twice.
extern "C" int runEventLoop() __asm__("_ZN15QGuiApplication4execEv");
extern "C" void constructNetworkAccessManager(void *manager, void *parent) __asm__(
    "_ZN21QNetworkAccessManagerC1EP7QObject");

extern "C" int runEventLoop()
{
    using Real = int (*)();
    static const Real real
        = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN15QGuiApplication4execEv"));
    const int status = real();
    loopReturned = true;
    return status;
}

extern "C" void constructNetworkAccessManager(void *manager, void *parent)
{
    using Real = void (*)(void *, void *);
    static const Real real
        = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN21QNetworkAccessManagerC1EP7QObject"));
    while (!loopReturned)
        sleepMs(10);
    // By then the GUI thread has destroyed the window and begun the application's teardown.
    sleepMs(100);
    real(manager, parent);
}

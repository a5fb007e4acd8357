// Preloaded into the program by the teardown case: the compositor's close reaches the toolkit while
// it waits for a buffer inside a paint, as sway's can. Qt's Wayland backing store, finding all of
// its buffers held by the compositor, dispatches the display's events from within beginPaint
// (wl_display_dispatch) until one is released; a toplevel close dispatched there closes the
// window at once (README, Known behaviour). Here the releases of the window's buffers and the
// toplevel's close are held back until the toolkit waits that way, then handed to the toolkit's
// own listeners there. The toolkit calls these functions of the Wayland client library through
// its procedure linkage table.
#include <wayland-client-core.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

using Handler = void (*)();

// A listener of the toolkit's whose events pass through here first.
struct Listener
{
    const Handler *handlers = nullptr;
    void *data = nullptr;
};

// xdg_toplevel's events up to close, the second; wl_buffer's only event is release.
constexpr int toplevelEvents = 2;
constexpr int closeEvent = 1;

std::mutex lock;
std::map<wl_proxy *, Listener> listeners;
std::vector<wl_proxy *> heldReleases;
std::vector<wl_proxy *> heldCloses;

void holdRelease(void * /*data*/, wl_proxy *buffer)
{
    const std::lock_guard<std::mutex> guard(lock);
    heldReleases.push_back(buffer);
}

void holdClose(void * /*data*/, wl_proxy *toplevel)
{
    const std::lock_guard<std::mutex> guard(lock);
    heldCloses.push_back(toplevel);
}

void passConfigure(
    void * /*data*/, wl_proxy *toplevel, int32_t width, int32_t height, wl_array *states)
{
    Listener listener;
    {
        const std::lock_guard<std::mutex> guard(lock);
        listener = listeners[toplevel];
    }
    using Configure = void (*)(void *, wl_proxy *, int32_t, int32_t, wl_array *);
    reinterpret_cast<Configure>(listener.handlers[0])(
        listener.data, toplevel, width, height, states);
}

// Not const: libwayland takes a listener as a pointer to non-const handlers.
Handler bufferHandlers[] = {reinterpret_cast<Handler>(holdRelease)};
Handler toplevelHandlers[toplevelEvents]
    = {reinterpret_cast<Handler>(passConfigure), reinterpret_cast<Handler>(holdClose)};

// Calls the toolkit's handler `event` (of one wl_proxy argument) for each proxy, in order.
void deliver(const std::vector<wl_proxy *> &proxies, int event)
{
    for (wl_proxy *proxy : proxies) {
        Listener listener;
        {
            const std::lock_guard<std::mutex> guard(lock);
            listener = listeners[proxy];
        }
        using Handle = void (*)(void *, wl_proxy *);
        reinterpret_cast<Handle>(listener.handlers[event])(listener.data, proxy);
    }
}

} // namespace

extern "C" int wl_proxy_add_listener(wl_proxy *proxy, void (**implementation)(), void *data)
{
    using Real = int (*)(wl_proxy *, void (**)(), void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    const char *name = wl_proxy_get_class(proxy);
    Handler *own = nullptr;
    // A toplevel before version 4 has only those two events; a later one's pass untouched.
    if (std::strcmp(name, "wl_buffer") == 0)
        own = bufferHandlers;
    else if (std::strcmp(name, "xdg_toplevel") == 0 && wl_proxy_get_version(proxy) < 4)
        own = toplevelHandlers;
    if (!own)
        return real(proxy, implementation, data);
    {
        const std::lock_guard<std::mutex> guard(lock);
        listeners[proxy] = Listener {implementation, data};
    }
    // The toolkit's data is passed on by deliver(); the proxy itself identifies it here.
    return real(proxy, own, nullptr);
}

// The toolkit's wait for a buffer (QWaylandDisplay::blockingReadEvents): where the releases of its
// buffers were held back, they are dispatched, and with them a close held back, as the
// compositor's events would have been here. With no release held back it waits as before.
extern "C" int wl_display_dispatch(wl_display *display)
{
    using Real = int (*)(wl_display *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "wl_display_dispatch"));
    std::vector<wl_proxy *> releases;
    std::vector<wl_proxy *> closes;
    {
        const std::lock_guard<std::mutex> guard(lock);
        releases.swap(heldReleases);
        if (!releases.empty())
            closes.swap(heldCloses);
    }
    if (releases.empty())
        return real(display);
    // The buffers first: their objects are the toolkit's until the window is gone.
    deliver(releases, 0);
    deliver(closes, closeEvent);
    return int(releases.size() + closes.size());
}

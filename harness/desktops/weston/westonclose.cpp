// A weston module that closes windows the way a desktop does when its user closes them: the
// compositor sends each toplevel its close request (xdg_toplevel.close, or WM_DELETE_WINDOW for
// an XWayland window). A headless weston has no input devices and its shell has no close binding,
// so tests ask for it instead: every byte written to the FIFO named by REDPULSE_CLOSE_FIFO closes
// all windows on screen, and each one closed is logged as "westonclose: closed KIND window 'TITLE'
// of pid PID", KIND being Wayland or XWayland and PID the program's own.
#include <libweston/version.h>

// libweston 12 took libweston-desktop in, under its own include directory. (Its
// WESTON_VERSION_AT_LEAST compares within one major version only.)
#if WESTON_VERSION_MAJOR >= 12
#include <libweston/desktop.h>
#else
#include <libweston-desktop/libweston-desktop.h>
#endif
#include <libweston/libweston.h>
#include <libweston/xwayland-api.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

int closeAll(int fd, uint32_t /*mask*/, void *data)
{
    auto *compositor = static_cast<weston_compositor *>(data);
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) { }

    // A surface may have several views; each window gets one request.
    std::set<weston_desktop_surface *> closed;
    weston_view *view;
    wl_list_for_each(view, &compositor->view_list, link)
    {
        if (!weston_surface_is_desktop_surface(view->surface))
            continue;
        weston_desktop_surface *window = weston_surface_get_desktop_surface(view->surface);
        if (!closed.insert(window).second)
            continue;
        const char *title = weston_desktop_surface_get_title(window);
        // Loaded with XWayland only, and perhaps after this module.
        const weston_xwayland_surface_api *x = weston_xwayland_surface_get_api(compositor);
        const bool onX = x && x->is_xwayland_surface(view->surface);
        weston_log("westonclose: closed %s window '%s' of pid %d\n", onX ? "XWayland" : "Wayland",
            title ? title : "", int(weston_desktop_surface_get_pid(window)));
        weston_desktop_surface_close(window);
    }
    if (closed.empty())
        weston_log("westonclose: no window to close\n");
    return 0;
}

} // namespace

extern "C" WL_EXPORT int wet_module_init(
    weston_compositor *compositor, int * /*argc*/, char * /*argv*/[])
{
    const char *path = std::getenv("REDPULSE_CLOSE_FIFO");
    if (!path || !*path) {
        weston_log("westonclose: REDPULSE_CLOSE_FIFO is not set\n");
        return -1;
    }
    // Read-write so that the FIFO never reports end-of-file between writers.
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        weston_log("westonclose: cannot open %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    wl_event_loop *loop = wl_display_get_event_loop(compositor->wl_display);
    if (!wl_event_loop_add_fd(loop, fd, WL_EVENT_READABLE, closeAll, compositor)) {
        close(fd);
        return -1;
    }
    weston_log("westonclose: listening on %s\n", path);
    return 0;
}

/* The smallest full-screen Wayland client: an xdg-shell toplevel that asks for full screen and
 * fills every configured size with opaque green until it is closed or killed. With SECOND set it
 * commits its first frame twice, before the compositor's next configure, as Qt's Wayland plugin
 * may: weston 14's desktop shell then puts it below its panel (README, Known behaviour).
 * tst_wayland's placement case runs it, and tst_robust covers the program's window with it; by
 * hand:
 *
 *   p=/usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml    # wayland-protocols
 *   wayland-scanner client-header $p xdg-shell-client-protocol.h     # libwayland-bin
 *   wayland-scanner private-code $p xdg-shell-protocol.c
 *   cc -I. -o xdgfullscreen harness/clients/xdgfullscreen.c xdg-shell-protocol.c -lwayland-client
 *   weston --backend=headless-backend.so --use-pixman --debug --no-config --width=1280 \
 *       --height=720 &
 *   SECOND=1 ./xdgfullscreen & sleep 1; weston-screenshooter
 */
#define _GNU_SOURCE
#include "xdg-shell-client-protocol.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *wmBase;
static struct wl_surface *surface;
static int width = 64, height = 64;

static void global(void *data, struct wl_registry *registry, uint32_t name,
    const char *interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (!strcmp(interface, wl_compositor_interface.name))
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (!strcmp(interface, wl_shm_interface.name))
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (!strcmp(interface, xdg_wm_base_interface.name))
        wmBase = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
}

static void globalRemove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener
    = {.global = global, .global_remove = globalRemove};

static void ping(void *data, struct xdg_wm_base *base, uint32_t serial)
{
    (void)data;
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wmBaseListener = {.ping = ping};

static void toplevelConfigure(void *data, struct xdg_toplevel *toplevel, int32_t w, int32_t h,
    struct wl_array *states)
{
    (void)data;
    (void)toplevel;
    (void)states;
    printf("configured %dx%d\n", w, h);
    fflush(stdout);
    if (w > 0 && h > 0) {
        width = w;
        height = h;
    }
}

static void toplevelClose(void *data, struct xdg_toplevel *toplevel)
{
    (void)data;
    (void)toplevel;
    exit(0);
}

// Bound at version 1: the later events are never sent.
static const struct xdg_toplevel_listener toplevelListener
    = {.configure = toplevelConfigure, .close = toplevelClose};

static void commitFrame(struct wl_buffer *buffer)
{
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
}

static void surfaceConfigure(void *data, struct xdg_surface *xdgSurface, uint32_t serial)
{
    (void)data;
    xdg_surface_ack_configure(xdgSurface, serial);
    const int stride = width * 4, size = stride * height;
    const int fd = memfd_create("frame", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0)
        exit(1);
    uint32_t *pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        exit(1);
    for (int i = 0; i < width * height; ++i)
        pixels[i] = 0xff00ff00;
    munmap(pixels, size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *buffer
        = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    commitFrame(buffer);
    if (getenv("SECOND"))
        commitFrame(buffer);
}

static const struct xdg_surface_listener surfaceListener = {.configure = surfaceConfigure};

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display)
        return 1;
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wmBase)
        return 1;
    xdg_wm_base_add_listener(wmBase, &wmBaseListener, NULL);
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface *xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
    xdg_surface_add_listener(xdgSurface, &surfaceListener, NULL);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, NULL);
    xdg_toplevel_set_title(toplevel, "xdgfullscreen");
    xdg_toplevel_set_fullscreen(toplevel, NULL);
    wl_surface_commit(surface);
    while (wl_display_dispatch(display) != -1) { }
    return 0;
}

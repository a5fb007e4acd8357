/*
 * Holds the state that Follower's message handlers share. Each protocol object has a record with
 * shared pointers to what it stands for, so an xdg_toplevel and its wl_surface lead to the same
 * Surface, and what one handler stores there another can read. Handlers recognise a message by
 * comparing its interface pointer and opcode with the table that known() returns. A Surface keeps
 * apart what waits for the next commit, what the last commit applied, and what the compositor has
 * said.
 */
#ifndef TAP_FOLLOWERSTATE_H
#define TAP_FOLLOWERSTATE_H

// What a Follower keeps of a connection's objects, and the interfaces and messages it knows by
// name: shared by its files, one per protocol family (followercore.cpp, followeroutput.cpp,
// followerxdg.cpp).
#include "tap/follower.h"

#include <wayland-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <sys/mman.h>
#include <unistd.h>

// Owns a descriptor and its mapping, and gives both back when the last shared_ptr to it goes.
struct Follower::Pool
{
    Pool() = default;
    ~Pool()
    {
        // Only null means unmapped. MAP_FAILED is not null, so it must not be stored in map.
        if (map)
            ::munmap(map, size);
        // 0 is a valid descriptor, so -1 stands for none.
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would unmap the same memory and close the same descriptor a second time.
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // Null while nothing is mapped. Reads must stay below size.
    const std::uint8_t *bytes() const { return static_cast<const std::uint8_t *>(map); }

    int fd = -1;
    void *map = nullptr; // mapped read-only
    std::size_t size = 0;
};

// Where a buffer's pixels lie in its pool. Offset and stride are in bytes, so row y starts at
// offset + y * stride: with an offset of 4096 and a stride of 400, row 2 starts at 4896.
struct Follower::Buffer
{
    // Shared, so the mapping lasts as long as a buffer needs it, even once the client has
    // destroyed the wl_shm_pool object.
    std::shared_ptr<Pool> pool;
    qint64 offset = 0;
    QSize size;
    qint64 stride = 0;
    std::uint32_t format = 0;
};

struct Follower::Output
{
    std::uint32_t id = 0;
    QSize mode;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int scale = 1;
    QSize logical;
    QString name;
    QString said; // what its last line said
};

struct Follower::Surface
{
    struct Configure
    {
        QSize size;
        bool fullscreen = false;
    };

    std::uint32_t id = 0;
    // What the next commit applies.
    bool attached = false;
    bool nullAttached = false;
    // Weak, so a surface does not keep a destroyed buffer alive. It must be locked and checked for
    // null before use.
    std::weak_ptr<Buffer> buffer;
    int pendingScale = 0;
    bool viewportSet = false;
    QSize pendingViewport;
    QRect damage;
    std::vector<std::uint32_t> callbacks;
    // What the last commit applied.
    int scale = 1;
    QSize viewport;
    std::vector<std::uint32_t> committed; // its frame callbacks
    qint64 doneAt = -1; // when the first of their done reached the client
    // What the compositor said of it.
    int preferredScale = 0;
    // Weak, as an output can go away while a surface is still listed on it. An expired entry locks
    // to null.
    std::vector<std::weak_ptr<Output>> entered;
    // Its toplevel role.
    bool toplevel = false;
    std::uint32_t toplevelId = 0;
    QString appId;
    QString title;
    bool announced = false;
    QString saidAppId;
    QString saidTitle;
    std::weak_ptr<Output> fullscreenOutput;
    // Filled by the toplevel's configure event, but part of no acked state until an xdg_surface
    // configure gives it a serial.
    Configure configured; // the toplevel's last configure
    // Oldest first, in the order the configures came. An ack takes out its own entry and those
    // before it: with serials 5, 6 and 7 waiting, an ack of 6 leaves 7.
    std::vector<std::pair<std::uint32_t, Configure>> unacked; // by the xdg_surface serial
    Configure acked;
    // Tells a real ack from the default value of acked, whose size is empty too when a configure
    // leaves the size to the client.
    bool ackedOnce = false;
};

struct Follower::Object
{
    const wl_interface *interface = nullptr;
    std::string unfollowed; // the interface's name where the tap has no table for it
    bool madeUnseen = false; // made by a message of such an interface: its name is not known
    std::shared_ptr<Pool> pool;
    std::shared_ptr<Buffer> buffer;
    // Set for a wl_surface's derived objects too: its xdg_surface, toplevel, viewport and
    // fractional scale. It is null where the surface could not be found, so handlers test it
    // first.
    std::shared_ptr<Surface> surface;
    std::shared_ptr<Output> output;
};

// The interfaces and messages the tap follows, by their names in the tables.
struct Known
{
    // Members are initialised in the order they are declared, so the interfaces must stay above
    // the opcodes that are looked up in them.
    const wl_interface *display = Protocol::find("wl_display");
    const wl_interface *registry = Protocol::find("wl_registry");
    const wl_interface *callback = Protocol::find("wl_callback");
    const wl_interface *compositor = Protocol::find("wl_compositor");
    const wl_interface *shm = Protocol::find("wl_shm");
    const wl_interface *pool = Protocol::find("wl_shm_pool");
    const wl_interface *buffer = Protocol::find("wl_buffer");
    const wl_interface *surface = Protocol::find("wl_surface");
    const wl_interface *output = Protocol::find("wl_output");
    const wl_interface *wmBase = Protocol::find("xdg_wm_base");
    const wl_interface *xdgSurface = Protocol::find("xdg_surface");
    const wl_interface *toplevel = Protocol::find("xdg_toplevel");
    const wl_interface *viewporter = Protocol::find("wp_viewporter");
    const wl_interface *viewport = Protocol::find("wp_viewport");
    const wl_interface *fractionalManager = Protocol::find("wp_fractional_scale_manager_v1");
    const wl_interface *fractional = Protocol::find("wp_fractional_scale_v1");
    const wl_interface *outputManager = Protocol::find("zxdg_output_manager_v1");
    const wl_interface *xdgOutput = Protocol::find("zxdg_output_v1");

    // An opcode counts from 0 within one interface, and separately for requests and events. It
    // identifies a message only together with the interface and the side that sent it.
    int deleteId = Protocol::event(display, "delete_id");
    int displayError = Protocol::event(display, "error");
    int global = Protocol::event(registry, "global");
    int globalRemove = Protocol::event(registry, "global_remove");
    int bind = Protocol::request(registry, "bind");
    int done = Protocol::event(callback, "done");
    int createSurface = Protocol::request(compositor, "create_surface");
    int createPool = Protocol::request(shm, "create_pool");
    int createBuffer = Protocol::request(pool, "create_buffer");
    int poolDestroy = Protocol::request(pool, "destroy");
    int resize = Protocol::request(pool, "resize");
    int bufferDestroy = Protocol::request(buffer, "destroy");
    int attach = Protocol::request(surface, "attach");
    int damage = Protocol::request(surface, "damage");
    int damageBuffer = Protocol::request(surface, "damage_buffer");
    int frame = Protocol::request(surface, "frame");
    int commit = Protocol::request(surface, "commit");
    int setBufferScale = Protocol::request(surface, "set_buffer_scale");
    int enter = Protocol::event(surface, "enter");
    int leave = Protocol::event(surface, "leave");
    int outputGeometry = Protocol::event(output, "geometry");
    int mode = Protocol::event(output, "mode");
    int outputScale = Protocol::event(output, "scale");
    int outputName = Protocol::event(output, "name");
    int outputDone = Protocol::event(output, "done");
    int getXdgSurface = Protocol::request(wmBase, "get_xdg_surface");
    int getToplevel = Protocol::request(xdgSurface, "get_toplevel");
    int ackConfigure = Protocol::request(xdgSurface, "ack_configure");
    int surfaceConfigure = Protocol::event(xdgSurface, "configure");
    int setTitle = Protocol::request(toplevel, "set_title");
    int setAppId = Protocol::request(toplevel, "set_app_id");
    int setFullscreen = Protocol::request(toplevel, "set_fullscreen");
    int unsetFullscreen = Protocol::request(toplevel, "unset_fullscreen");
    int toplevelConfigure = Protocol::event(toplevel, "configure");
    int toplevelClose = Protocol::event(toplevel, "close");
    int getViewport = Protocol::request(viewporter, "get_viewport");
    int setDestination = Protocol::request(viewport, "set_destination");
    int getFractional = Protocol::request(fractionalManager, "get_fractional_scale");
    int preferred = Protocol::event(fractional, "preferred_scale");
    int getXdgOutput = Protocol::request(outputManager, "get_xdg_output");
    int logicalSize = Protocol::event(xdgOutput, "logical_size");
    int xdgOutputName = Protocol::event(xdgOutput, "name");
    int xdgOutputDone = Protocol::event(xdgOutput, "done");
};

// The lookups by name run once, on the first call. The language makes that initialisation
// thread-safe, and the table is const from then on.
inline const Known &known()
{
    static const Known names;
    return names;
}

// Uses the argument's own length, so the text needs no terminating zero. Bytes that are not valid
// UTF-8 become replacement characters.
inline QString text(const Protocol::Argument &argument)
{
    return QString::fromUtf8(argument.text.data(), int(argument.text.size()));
}

// Reads the same 32 bits as a signed number: 0xffffffff gives -1.
inline std::int32_t signedValue(const Protocol::Argument &argument)
{
    return std::int32_t(argument.value);
}

// Gives 800x600 for a set size and -1x-1 for a default QSize.
inline QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

#endif // TAP_FOLLOWERSTATE_H

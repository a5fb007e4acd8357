#include "tap/follower.h"

#include <wayland-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

Descriptor::~Descriptor()
{
    ::close(m_fd);
}

struct Follower::Pool
{
    Pool() = default;
    ~Pool()
    {
        if (map)
            ::munmap(map, size);
        if (fd >= 0)
            ::close(fd);
    }
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    const std::uint8_t *bytes() const { return static_cast<const std::uint8_t *>(map); }

    int fd = -1;
    void *map = nullptr; // mapped read-only
    std::size_t size = 0;
};

struct Follower::Buffer
{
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
    Configure configured; // the toplevel's last configure
    std::vector<std::pair<std::uint32_t, Configure>> unacked; // by the xdg_surface serial
    Configure acked;
    bool ackedOnce = false;
};

struct Follower::Object
{
    const wl_interface *interface = nullptr;
    std::string unfollowed; // the interface's name where the tap has no table for it
    bool madeUnseen = false; // made by a message of such an interface: its name is not known
    std::shared_ptr<Pool> pool;
    std::shared_ptr<Buffer> buffer;
    std::shared_ptr<Surface> surface;
    std::shared_ptr<Output> output;
};

namespace {

// The interfaces and messages the tap follows, by their names in the tables.
struct Known
{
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

const Known &known()
{
    static const Known names;
    return names;
}

QString text(const Protocol::Argument &argument)
{
    return QString::fromUtf8(argument.text.data(), int(argument.text.size()));
}

std::int32_t signedValue(const Protocol::Argument &argument)
{
    return std::int32_t(argument.value);
}

// A read of a pool whose file the client has cut short faults (SIGBUS); the copy is abandoned
// instead. Only the relay's thread copies from pools.
sigjmp_buf *busGuard = nullptr;

void onBus(int signal, siginfo_t * /*info*/, void * /*context*/)
{
    if (busGuard)
        siglongjmp(*busGuard, 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool copyRows(QImage &image, const std::uint8_t *from, qint64 stride)
{
    static const bool installed = [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        busGuard = nullptr;
        return false;
    }
    busGuard = &jump;
    const std::size_t row = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), from + y * stride, row);
    busGuard = nullptr;
    return true;
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

Follower::Follower(qint64 pid, Log &log, Judge &judge, const QString &name)
    : m_pid(pid)
    , m_log(log)
    , m_judge(judge)
    , m_name(name)
    , m_faults(std::make_shared<std::atomic<int>>(0))
    , m_kept(std::make_shared<std::atomic<int>>(0))
{
    Object display;
    display.interface = known().display;
    m_objects.emplace(1, display);
}

Follower::~Follower() = default;

std::string Follower::request(
    const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at)
{
    return message(true, data, size, fds, at);
}

std::string Follower::event(const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at)
{
    return message(false, data, size, fds, at);
}

Follower::Deliveries Follower::takeDone()
{
    Deliveries done;
    done.swap(m_done);
    return done;
}

void Follower::delivered(const Deliveries &callbacks, qint64 at)
{
    for (const auto &[id, weak] : callbacks) {
        const std::shared_ptr<Surface> surface = weak.lock();
        if (!surface)
            continue;
        const bool committed = std::find(surface->committed.begin(), surface->committed.end(), id)
            != surface->committed.end();
        if (committed && surface->doneAt < 0)
            surface->doneAt = at;
    }
}

bool Follower::takeUnfollowed()
{
    const bool seen = m_unfollowedSeen;
    m_unfollowedSeen = false;
    return seen;
}

std::string Follower::message(
    bool fromClient, const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at)
{
    const Protocol::Header header = Protocol::header(data);
    auto found = m_objects.find(header.object);
    if (found == m_objects.end()) {
        // Objects that a message of an interface without a table made are not known by id.
        if (m_unfollowedObjects == 0)
            return "unknown object " + std::to_string(header.object)
                + (fromClient ? " in a request" : " in an event");
        Object child;
        child.madeUnseen = true;
        found = m_objects.emplace(header.object, child).first;
        ++m_unfollowedObjects;
    }
    Object &object = found->second;
    if (!object.interface) {
        m_unfollowedSeen = true;
        if (!object.madeUnseen && m_unfollowedNamed.insert(object.unfollowed).second)
            m_log.line(QStringLiteral("unfollowed pid=%1 at=%2 interface=%3")
                           .arg(m_pid)
                           .arg(at)
                           .arg(QString::fromStdString(object.unfollowed)));
        return {};
    }
    const wl_interface &interface = *object.interface;
    const int count = fromClient ? interface.method_count : interface.event_count;
    if (header.opcode >= count)
        return "opcode " + std::to_string(header.opcode) + " out of range for " + interface.name
            + " (" + std::to_string(count) + (fromClient ? " requests)" : " events)");
    const wl_message &message
        = fromClient ? interface.methods[header.opcode] : interface.events[header.opcode];

    std::vector<SharedDescriptor> taken;
    std::vector<Protocol::Argument> arguments;
    const std::string wrong = Protocol::parse(
        data, size, message,
        [&] {
            if (fds.empty())
                return -1;
            taken.push_back(fds.front());
            fds.pop_front();
            return taken.back()->fd();
        },
        arguments);
    const std::string where = std::string(interface.name) + "@" + std::to_string(header.object);
    if (!wrong.empty())
        return where + ": " + wrong;

    for (const Protocol::Argument &argument : arguments) {
        if (argument.type == 'o' && !argument.null) {
            const auto named = m_objects.find(argument.value);
            if (named == m_objects.end()) {
                if (m_unfollowedObjects == 0)
                    return where + "." + message.name + ": unknown object "
                        + std::to_string(argument.value);
                continue;
            }
            // By name, as libwayland compares them: a protocol taken once may still name its own.
            const wl_interface *is = named->second.interface;
            if (argument.interface && is && std::strcmp(is->name, argument.interface->name) != 0)
                return where + "." + message.name + ": object " + std::to_string(argument.value)
                    + " is a " + is->name + ", not a " + argument.interface->name;
        } else if (argument.type == 'n') {
            if (argument.value == header.object)
                return where + "." + message.name + ": a new object with its maker's id";
            Object made;
            made.interface = argument.interface;
            if (!made.interface) {
                const std::string name(argument.text);
                made.interface = Protocol::find(name);
                if (!made.interface)
                    made.unfollowed = name;
            }
            const auto old = m_objects.find(argument.value);
            if (old != m_objects.end()) {
                if (!old->second.interface)
                    --m_unfollowedObjects;
                m_objects.erase(old);
            }
            if (!made.interface)
                ++m_unfollowedObjects;
            m_objects.emplace(argument.value, made);
        }
    }
    return follow(
        fromClient, header.object, m_objects.at(header.object), header.opcode, arguments, at);
}

std::string Follower::follow(bool fromClient, std::uint32_t id, Object &object, int opcode,
    const std::vector<Protocol::Argument> &arguments, qint64 at)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    const auto objectAt = [&](std::size_t index) -> Object * {
        const auto found = m_objects.find(arguments.at(index).value);
        return found == m_objects.end() ? nullptr : &found->second;
    };
    const auto value = [&](std::size_t index) { return signedValue(arguments.at(index)); };

    if (!fromClient) {
        if (interface == k.display && opcode == k.deleteId) {
            const auto found = m_objects.find(arguments.at(0).value);
            if (found != m_objects.end() && found->first != 1) {
                if (!found->second.interface)
                    --m_unfollowedObjects;
                m_objects.erase(found);
            }
        } else if (interface == k.display && opcode == k.displayError) {
            m_log.line(QStringLiteral("compositor-error pid=%1 at=%2 object=%3 code=%4 message=%5")
                           .arg(m_pid)
                           .arg(at)
                           .arg(arguments.at(0).value)
                           .arg(arguments.at(1).value)
                           .arg(quoted(text(arguments.at(2)))));
        } else if (interface == k.registry && opcode == k.global) {
            m_globals[arguments.at(0).value] = std::string(arguments.at(1).text);
        } else if (interface == k.registry && opcode == k.globalRemove) {
            m_globals.erase(arguments.at(0).value);
        } else if (interface == k.callback && opcode == k.done) {
            if (object.surface)
                m_done.emplace_back(id, object.surface);
        } else if (interface == k.output && object.output) {
            Output &output = *object.output;
            if (opcode == k.outputGeometry)
                output.transform = value(7);
            else if (opcode == k.mode && (arguments.at(0).value & WL_OUTPUT_MODE_CURRENT))
                output.mode = QSize(value(1), value(2));
            else if (opcode == k.outputScale)
                output.scale = value(0);
            else if (opcode == k.outputName)
                output.name = text(arguments.at(0));
            else if (opcode == k.outputDone)
                announce(output);
        } else if (interface == k.xdgOutput && object.output) {
            Output &output = *object.output;
            if (opcode == k.logicalSize)
                output.logical = QSize(value(0), value(1));
            else if (opcode == k.xdgOutputName && output.name.isEmpty())
                output.name = text(arguments.at(0));
            else if (opcode == k.xdgOutputDone)
                announce(output);
        } else if (interface == k.surface && (opcode == k.enter || opcode == k.leave)) {
            const Object *named = objectAt(0);
            if (object.surface && named && named->output) {
                auto &entered = object.surface->entered;
                entered.erase(std::remove_if(entered.begin(), entered.end(),
                                  [&](const std::weak_ptr<Output> &each) {
                                      return each.expired() || each.lock() == named->output;
                                  }),
                    entered.end());
                if (opcode == k.enter)
                    entered.push_back(named->output);
            }
        } else if (interface == k.toplevel && opcode == k.toplevelConfigure && object.surface) {
            Surface &surface = *object.surface;
            surface.configured.size = QSize(value(0), value(1));
            surface.configured.fullscreen = false;
            const std::string_view states = arguments.at(2).array;
            for (std::size_t i = 0; i + 4 <= states.size(); i += 4) {
                std::uint32_t state = 0;
                std::memcpy(&state, states.data() + i, sizeof state);
                if (state == XDG_TOPLEVEL_STATE_FULLSCREEN)
                    surface.configured.fullscreen = true;
            }
            m_log.line(QStringLiteral("configure pid=%1 at=%2 surface=%3 size=%4 fullscreen=%5")
                           .arg(m_pid)
                           .arg(at)
                           .arg(surface.id)
                           .arg(sizeText(surface.configured.size))
                           .arg(surface.configured.fullscreen ? 1 : 0));
        } else if (interface == k.toplevel && opcode == k.toplevelClose && object.surface) {
            // Read before it is sent on: the client cannot have it sooner.
            m_log.line(QStringLiteral("close pid=%1 at=%2 surface=%3")
                           .arg(m_pid)
                           .arg(at)
                           .arg(object.surface->id));
        } else if (interface == k.xdgSurface && opcode == k.surfaceConfigure && object.surface) {
            object.surface->unacked.emplace_back(arguments.at(0).value, object.surface->configured);
        } else if (interface == k.fractional && opcode == k.preferred && object.surface) {
            object.surface->preferredScale = int(arguments.at(0).value);
        }
        return {};
    }

    if (interface == k.registry && opcode == k.bind) {
        const std::uint32_t made = arguments.back().value;
        Object &bound = m_objects.at(made);
        if (bound.interface == k.output) {
            bound.output = std::make_shared<Output>();
            bound.output->id = made;
        }
    } else if (interface == k.compositor && opcode == k.createSurface) {
        Object &made = m_objects.at(arguments.at(0).value);
        made.surface = std::make_shared<Surface>();
        made.surface->id = arguments.at(0).value;
    } else if (interface == k.shm && opcode == k.createPool) {
        const qint64 size = value(2);
        if (size <= 0)
            return "wl_shm.create_pool: a pool of " + std::to_string(size) + " bytes";
        auto pool = std::make_shared<Pool>();
        pool->fd = ::fcntl(arguments.at(1).fd, F_DUPFD_CLOEXEC, 0);
        if (pool->fd < 0)
            return std::string("wl_shm.create_pool: cannot duplicate its descriptor: ")
                + std::strerror(errno);
        void *map = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, pool->fd, 0);
        if (map == MAP_FAILED)
            return "wl_shm.create_pool: cannot map " + std::to_string(size)
                + " bytes of its descriptor: " + std::strerror(errno);
        pool->map = map;
        pool->size = std::size_t(size);
        m_objects.at(arguments.at(0).value).pool = pool;
    } else if (interface == k.pool && object.pool) {
        Pool &pool = *object.pool;
        if (opcode == k.createBuffer) {
            auto buffer = std::make_shared<Buffer>();
            buffer->pool = object.pool;
            buffer->offset = value(1);
            buffer->size = QSize(value(2), value(3));
            buffer->stride = value(4);
            buffer->format = arguments.at(5).value;
            const qint64 end = buffer->offset + qint64(buffer->size.height()) * buffer->stride;
            if (buffer->offset < 0 || buffer->size.isEmpty() || buffer->stride < 0
                || qint64(buffer->size.width()) * 4 > buffer->stride || end > qint64(pool.size))
                return "wl_shm_pool.create_buffer: buffer " + std::to_string(arguments.at(0).value)
                    + " of " + std::to_string(buffer->size.width()) + "x"
                    + std::to_string(buffer->size.height()) + " at offset "
                    + std::to_string(buffer->offset) + " with stride "
                    + std::to_string(buffer->stride) + " past a pool of "
                    + std::to_string(pool.size) + " bytes";
            m_objects.at(arguments.at(0).value).buffer = buffer;
        } else if (opcode == k.resize) {
            const qint64 size = value(0);
            if (size < qint64(pool.size))
                return "wl_shm_pool.resize: from " + std::to_string(pool.size) + " to "
                    + std::to_string(size) + " bytes";
            void *map = ::mremap(pool.map, pool.size, std::size_t(size), MREMAP_MAYMOVE);
            if (map == MAP_FAILED)
                return "wl_shm_pool.resize: cannot map " + std::to_string(size)
                    + " bytes: " + std::strerror(errno);
            pool.map = map;
            pool.size = std::size_t(size);
        } else if (opcode == k.poolDestroy) {
            // Its buffers keep the mapping.
            object.pool.reset();
        }
    } else if (interface == k.buffer && opcode == k.bufferDestroy) {
        object.buffer.reset();
    } else if (interface == k.surface && object.surface) {
        Surface &surface = *object.surface;
        if (opcode == k.attach) {
            surface.attached = true;
            surface.nullAttached = arguments.at(0).null;
            const Object *named = surface.nullAttached ? nullptr : objectAt(0);
            surface.buffer = named ? named->buffer : std::shared_ptr<Buffer>();
        } else if (opcode == k.damage) {
            const qint64 scale
                = qMax(1, surface.pendingScale ? surface.pendingScale : surface.scale);
            const auto scaled = [&](std::size_t index) {
                return int(qBound<qint64>(-(1 << 24), value(index) * scale, 1 << 24));
            };
            surface.damage |= QRect(scaled(0), scaled(1), scaled(2), scaled(3));
        } else if (opcode == k.damageBuffer) {
            const auto clamped
                = [&](std::size_t index) { return qBound(-(1 << 24), value(index), 1 << 24); };
            surface.damage |= QRect(clamped(0), clamped(1), clamped(2), clamped(3));
        } else if (opcode == k.frame) {
            surface.callbacks.push_back(arguments.at(0).value);
            m_objects.at(arguments.at(0).value).surface = object.surface;
        } else if (opcode == k.setBufferScale) {
            surface.pendingScale = value(0);
        } else if (opcode == k.commit) {
            return commit(surface, at);
        }
    } else if (interface == k.wmBase && opcode == k.getXdgSurface) {
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).surface = named ? named->surface : nullptr;
    } else if (interface == k.xdgSurface && object.surface) {
        Surface &surface = *object.surface;
        if (opcode == k.getToplevel) {
            surface.toplevel = true;
            surface.toplevelId = arguments.at(0).value;
            m_objects.at(arguments.at(0).value).surface = object.surface;
        } else if (opcode == k.ackConfigure) {
            const std::uint32_t serial = arguments.at(0).value;
            const auto acked = std::find_if(surface.unacked.begin(), surface.unacked.end(),
                [&](const auto &each) { return each.first == serial; });
            if (acked != surface.unacked.end()) {
                surface.acked = acked->second;
                surface.ackedOnce = true;
                surface.unacked.erase(surface.unacked.begin(), acked + 1);
            }
        }
    } else if (interface == k.toplevel && object.surface) {
        Surface &surface = *object.surface;
        if (opcode == k.setTitle) {
            surface.title = text(arguments.at(0));
        } else if (opcode == k.setAppId) {
            surface.appId = text(arguments.at(0));
        } else if (opcode == k.setFullscreen) {
            const Object *named = arguments.at(0).null ? nullptr : objectAt(0);
            surface.fullscreenOutput = named ? named->output : std::shared_ptr<Output>();
        } else if (opcode == k.unsetFullscreen) {
            surface.fullscreenOutput.reset();
        }
    } else if ((interface == k.viewporter && opcode == k.getViewport)
        || (interface == k.fractionalManager && opcode == k.getFractional)) {
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).surface = named ? named->surface : nullptr;
    } else if (interface == k.viewport && opcode == k.setDestination && object.surface) {
        object.surface->viewportSet = true;
        object.surface->pendingViewport = value(0) > 0 ? QSize(value(0), value(1)) : QSize();
    } else if (interface == k.outputManager && opcode == k.getXdgOutput) {
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).output = named ? named->output : nullptr;
    }
    return {};
}

std::string Follower::commit(Surface &surface, qint64 at)
{
    if (surface.pendingScale > 0)
        surface.scale = surface.pendingScale;
    surface.pendingScale = 0;
    if (surface.viewportSet)
        surface.viewport = surface.pendingViewport;
    surface.viewportSet = false;
    const qint64 paced = surface.committed.empty() ? -1 : surface.doneAt;
    surface.committed.swap(surface.callbacks);
    surface.callbacks.clear();
    surface.doneAt = -1;
    const bool fresh = surface.attached && !surface.nullAttached;
    surface.attached = false;
    const QRect damage = surface.damage;
    surface.damage = QRect();
    if (!surface.toplevel)
        return {};
    announce(surface);
    if (!fresh || (surface.appId != m_name && surface.title != m_name))
        return {};

    Frame frame;
    frame.pid = m_pid;
    frame.n = ++m_frames;
    frame.at = at;
    frame.paced = paced;
    frame.scale = surface.scale;
    frame.damage = damage;
    frame.faults = m_faults;
    frame.kept = m_kept;
    const std::shared_ptr<Buffer> buffer = surface.buffer.lock();
    if (!buffer) {
        frame.fault = FrameFault::Buffer;
        frame.why
            = QStringLiteral("not a shared-memory buffer, or one destroyed before its commit");
    } else {
        frame.size = buffer->size;
        const Pool &pool = *buffer->pool;
        const qint64 end = buffer->offset + qint64(buffer->size.height()) * buffer->stride;
        struct stat file
        {
        };
        if (::fstat(pool.fd, &file) != 0 || qint64(file.st_size) < end)
            return "wl_surface.commit: buffer of " + sizeText(buffer->size).toStdString()
                + " ending at " + std::to_string(end) + " past its pool's file of "
                + std::to_string(qint64(file.st_size)) + " bytes";
        if (buffer->format != WL_SHM_FORMAT_ARGB8888 && buffer->format != WL_SHM_FORMAT_XRGB8888) {
            frame.fault = FrameFault::Format;
            frame.why = QStringLiteral("shm format 0x%1").arg(buffer->format, 0, 16);
        } else {
            frame.alpha = buffer->format == WL_SHM_FORMAT_ARGB8888;
            frame.image = QImage(buffer->size,
                frame.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            if (frame.image.isNull())
                return "wl_surface.commit: no memory for a copy of "
                    + sizeText(buffer->size).toStdString();
            if (!copyRows(frame.image, pool.bytes() + buffer->offset, buffer->stride))
                return "wl_surface.commit: the pool's file was cut short under its buffer";
        }
        Geometry geometry;
        geometry.buffer = buffer->size;
        geometry.bufferScale = surface.scale;
        if (surface.ackedOnce) {
            geometry.configured = surface.acked.size;
            geometry.fullscreen = surface.acked.fullscreen;
        }
        geometry.viewport = surface.viewport;
        geometry.preferredScale = surface.preferredScale;
        std::shared_ptr<Output> output;
        for (const std::weak_ptr<Output> &each : surface.entered) {
            output = each.lock();
            if (output)
                break;
        }
        if (!output)
            output = surface.fullscreenOutput.lock();
        if (!output) {
            int outputs = 0;
            for (const auto &each : m_objects) {
                if (each.second.output && each.second.interface == known().output) {
                    output = each.second.output;
                    ++outputs;
                }
            }
            if (outputs != 1)
                output.reset();
        }
        if (output && !output->mode.isEmpty()) {
            geometry.onOutput = true;
            // Turned a quarter, the output shows its mode on its side.
            geometry.mode = output->transform % 2 ? output->mode.transposed() : output->mode;
            geometry.outputScale = output->scale;
            geometry.outputLogical = output->logical;
        }
        frame.ratio = frameRatio(geometry);
        if (frame.fault == FrameFault::None)
            frame.fault = sizeFault(geometry, &frame.why);
    }
    frame.ticket = m_log.reserve();
    m_held += m_judge.submit(std::move(frame));
    return {};
}

void Follower::announce(Surface &surface)
{
    if (surface.announced && surface.saidAppId == surface.appId
        && surface.saidTitle == surface.title)
        return;
    surface.announced = true;
    surface.saidAppId = surface.appId;
    surface.saidTitle = surface.title;
    m_log.line(QStringLiteral("toplevel pid=%1 surface=%2 app_id=%3 title=%4")
                   .arg(m_pid)
                   .arg(surface.id)
                   .arg(quoted(surface.appId), quoted(surface.title)));
}

void Follower::announce(Output &output)
{
    QString said = QStringLiteral("mode=%1 scale=%2").arg(sizeText(output.mode)).arg(output.scale);
    if (output.transform != WL_OUTPUT_TRANSFORM_NORMAL)
        said += QStringLiteral(" transform=%1").arg(output.transform);
    if (!output.logical.isEmpty())
        said += QStringLiteral(" logical=") + sizeText(output.logical);
    if (!output.name.isEmpty())
        said += QStringLiteral(" name=") + quoted(output.name);
    if (said == output.said)
        return;
    output.said = said;
    m_log.line(QStringLiteral("output pid=%1 id=%2 ").arg(m_pid).arg(output.id) + said);
}

/*
 * Applies the core protocol's messages to the object table and to the surfaces, pools and buffers
 * behind it. Events are handled first and return; requests are then told apart by their object's
 * interface and the opcode. message() has already checked the arguments and registered new
 * objects, so a request here only gives state to entries that exist. That state is held by shared
 * pointers, because several objects can refer to the same surface, pool or output. A commit goes
 * on to commit(), and its error text is returned like those made here.
 */
#include "tap/followerstate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

// What the core protocol's messages do: the display's, the registry's, callbacks', the
// compositor's, shared memory's pools and buffers, and surfaces'.
std::string Follower::followCore(bool fromClient, std::uint32_t id, Object &object, int opcode,
    const std::vector<Protocol::Argument> &arguments, qint64 at)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    const auto objectAt = [&](std::size_t index) { return objectNamed(arguments, index); };
    const auto value = [&](std::size_t index) { return signedValue(arguments.at(index)); };

    if (!fromClient) {
        if (interface == k.display && opcode == k.deleteId) {
            const auto found = m_objects.find(arguments.at(0).value);
            // The display is never erased: `object` refers to its entry here, and later messages
            // need it.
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
            // Callbacks made by wl_surface.frame carry a surface; those of wl_display.sync do not
            // and are passed over. No time is taken yet, since the event has still to reach the
            // client: delivered() records that.
            if (object.surface)
                m_done.emplace_back(id, object.surface);
        } else if (interface == k.surface && (opcode == k.enter || opcode == k.leave)) {
            const Object *named = objectAt(0);
            if (object.surface && named && named->output) {
                auto &entered = object.surface->entered;
                // Removing the output before adding it keeps it in the list once. With A and B
                // entered, another enter of A gives B, A, and commit() then takes B. Expired
                // outputs go along the way.
                entered.erase(std::remove_if(entered.begin(), entered.end(),
                                  [&](const std::weak_ptr<Output> &each) {
                                      return each.expired() || each.lock() == named->output;
                                  }),
                    entered.end());
                if (opcode == k.enter)
                    entered.push_back(named->output);
            }
        }
        return {};
    }

    if (interface == k.registry && opcode == k.bind) {
        // The new id is the last argument of bind. An output starts blank and is filled in by the
        // events that follow.
        const std::uint32_t made = arguments.back().value;
        Object &bound = m_objects.at(made);
        if (bound.interface == k.output) {
            bound.output = std::make_shared<Output>();
            bound.output->id = made;
        }
    } else if (interface == k.compositor && opcode == k.createSurface) {
        Object &made = m_objects.at(arguments.at(0).value);
        // Shared, so that frame callbacks and viewports can point to the same surface.
        made.surface = std::make_shared<Surface>();
        made.surface->id = arguments.at(0).value;
    } else if (interface == k.shm && opcode == k.createPool) {
        // The size is signed and must be checked before the cast below, where -1 would become a
        // huge length.
        const qint64 size = value(2);
        if (size <= 0)
            return "wl_shm.create_pool: a pool of " + std::to_string(size) + " bytes";
        auto pool = std::make_shared<Pool>();
        // The received descriptor closes once its holders let go, while commit() needs one to
        // measure the file for as long as the pool lives.
        pool->fd = ::fcntl(arguments.at(1).fd, F_DUPFD_CLOEXEC, 0);
        if (pool->fd < 0)
            return std::string("wl_shm.create_pool: cannot duplicate its descriptor: ")
                + std::strerror(errno);
        // A shared mapping shows what the client draws later. Mapping more than the file holds
        // does not fail here; commit() compares the two.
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
            // Computed in 64 bits, so height times stride cannot overflow. A 100x50 buffer with
            // stride 400 at offset 20000 ends at 40000 and just fits a pool of 40000 bytes; a
            // stride of 399 would be refused. Since a buffer is stored only after this check and
            // pools never shrink, commit() need not compare it with the mapping again.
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
            // The mapping may move, so its address must be fetched anew for each use. Buffers keep
            // an offset and the pool, not an address, and so follow the move. On failure the old
            // mapping stays in force.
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
        // Surfaces hold the buffer weakly, so one destroyed between attach and commit is gone when
        // commit() looks for it.
        object.buffer.reset();
    } else if (interface == k.surface && object.surface) {
        Surface &surface = *object.surface;
        if (opcode == k.attach) {
            surface.attached = true;
            surface.nullAttached = arguments.at(0).null;
            const Object *named = surface.nullAttached ? nullptr : objectAt(0);
            // Also empty for a buffer that is not shared memory. nullAttached stays false then, so
            // commit() reports a fault instead of taking it for a removed picture.
            surface.buffer = named ? named->buffer : std::shared_ptr<Buffer>();
        } else if (opcode == k.damage) {
            // Damage is collected in buffer pixels, while this request gives surface units. At
            // scale 2, 20x20 at 10,10 becomes 40x40 at 20,20. A pending scale goes first, as it
            // takes effect with the same commit.
            const qint64 scale
                = qMax(1, surface.pendingScale ? surface.pendingScale : surface.scale);
            const auto scaled = [&](std::size_t index) {
                // Clients may send the largest int to mean everything. The bound of 16777216 keeps
                // position plus size within an int.
                return int(qBound<qint64>(-(1 << 24), value(index) * scale, 1 << 24));
            };
            surface.damage |= QRect(scaled(0), scaled(1), scaled(2), scaled(3));
        } else if (opcode == k.damageBuffer) {
            const auto clamped
                = [&](std::size_t index) { return qBound(-(1 << 24), value(index), 1 << 24); };
            surface.damage |= QRect(clamped(0), clamped(1), clamped(2), clamped(3));
        } else if (opcode == k.frame) {
            // The callback counts for the next commit, which moves it to `committed`. Its own
            // object gets the surface too, so that its done event finds the way back.
            surface.callbacks.push_back(arguments.at(0).value);
            m_objects.at(arguments.at(0).value).surface = object.surface;
        } else if (opcode == k.setBufferScale) {
            surface.pendingScale = value(0);
        } else if (opcode == k.commit) {
            return commit(surface, at);
        }
    }
    return {};
}

/*
 * Follows the xdg-shell configure handshake. The toplevel's configure event fills
 * surface.configured, the xdg_surface configure that ends the sequence files a copy of it under a
 * serial, and the client's ack of that serial moves the copy to surface.acked. The requests that
 * make an xdg_surface and then a toplevel pass the Surface on, so each later message finds it
 * through its own object. Configures and closes are also logged as they are read.
 */
#include "tap/followerstate.h"

#include <algorithm>
#include <cstring>

// What xdg-shell's messages do: its surfaces' and toplevels' configures, acks and states.
std::string Follower::followXdgShell(bool fromClient, std::uint32_t /*id*/, Object &object,
    int opcode, const std::vector<Protocol::Argument> &arguments, qint64 at)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    const auto objectAt = [&](std::size_t index) { return objectNamed(arguments, index); };
    const auto value = [&](std::size_t index) { return signedValue(arguments.at(index)); };

    if (!fromClient) {
        if (interface == k.toplevel && opcode == k.toplevelConfigure && object.surface) {
            Surface &surface = *object.surface;
            surface.configured.size = QSize(value(0), value(1));
            // Each configure lists all the states that hold, so one left out has ended and must
            // not carry over from the configure before.
            surface.configured.fullscreen = false;
            const std::string_view states = arguments.at(2).array;
            // The array is packed 32-bit words. The bound ignores a tail shorter than a word: 10
            // bytes give two states.
            for (std::size_t i = 0; i + 4 <= states.size(); i += 4) {
                std::uint32_t state = 0;
                // Copied byte by byte, as the array's data need not be aligned for a 32-bit read.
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
            // A copy, because the next toplevel configure overwrites configured while this one may
            // still wait for its ack.
            object.surface->unacked.emplace_back(arguments.at(0).value, object.surface->configured);
        }
        return {};
    }

    if (interface == k.wmBase && opcode == k.getXdgSurface) {
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).surface = named ? named->surface : nullptr;
    } else if (interface == k.xdgSurface && object.surface) {
        Surface &surface = *object.surface;
        if (opcode == k.getToplevel) {
            surface.toplevel = true;
            // The new toplevel's id. The toplevel object gets the same Surface next, so its title
            // and configures land there.
            surface.toplevelId = arguments.at(0).value;
            m_objects.at(arguments.at(0).value).surface = object.surface;
        } else if (opcode == k.ackConfigure) {
            const std::uint32_t serial = arguments.at(0).value;
            // Serials are compared for equality only, so it does not matter if they wrap round. An
            // ack of a serial that is not waiting changes nothing.
            const auto acked = std::find_if(surface.unacked.begin(), surface.unacked.end(),
                [&](const auto &each) { return each.first == serial; });
            if (acked != surface.unacked.end()) {
                surface.acked = acked->second;
                surface.ackedOnce = true;
                // An ack also settles the configures before it, so they go too. The state is
                // copied out first, since erase() invalidates the iterator.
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
            // A null output leaves the choice to the compositor. It is kept as an empty pointer,
            // as is an output that is not found.
            const Object *named = arguments.at(0).null ? nullptr : objectAt(0);
            surface.fullscreenOutput = named ? named->output : std::shared_ptr<Output>();
        } else if (opcode == k.unsetFullscreen) {
            surface.fullscreenOutput.reset();
        }
    }
    return {};
}

/*
 * Keeps a surface's record up to date with the preferred fractional scale the compositor sends and
 * the viewport destination the client asks for. The request that makes a viewport or
 * fractional-scale object ties it to its surface, and later messages on that object reach the
 * surface through the tie.
 */
#include "tap/followerstate.h"

// What the scaling protocols' messages do: viewports and fractional scales.
std::string Follower::followScaling(bool fromClient, std::uint32_t /*id*/, const Object &object,
    int opcode, const std::vector<Protocol::Argument> &arguments, qint64 /*at*/)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    const auto objectAt = [&](std::size_t index) { return objectNamed(arguments, index); };
    const auto value = [&](std::size_t index) { return signedValue(arguments.at(index)); };

    if (!fromClient) {
        if (interface == k.fractional && opcode == k.preferred && object.surface) {
            object.surface->preferredScale = int(arguments.at(0).value);
        }
        return {};
    }

    if ((interface == k.viewporter && opcode == k.getViewport)
        || (interface == k.fractionalManager && opcode == k.getFractional)) {
        // Argument 0 is the new object's id, which must be in m_objects by now, and argument 1 is
        // the surface.
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).surface = named ? named->surface : nullptr;
    } else if (interface == k.viewport && opcode == k.setDestination && object.surface) {
        object.surface->viewportSet = true;
        // A width of 0 or less, such as the -1 that unsets the destination, leaves an empty size.
        // viewportSet still turns true, so an unset can be told from no change.
        object.surface->pendingViewport = value(0) > 0 ? QSize(value(0), value(1)) : QSize();
    }
    return {};
}

/*
 * Keeps what a frame's size is judged by: the outputs' modes, scales, transforms and logical
 * sizes, and the surfaces' viewports and preferred scales. Requests tie an xdg_output, viewport or
 * fractional-scale object to the Output or Surface it was made for; events then fill in that
 * shared state, which commit() reads.
 */
#include "tap/followerstate.h"

// What the messages of outputs and their scales do: wl_output's and xdg_output's, viewports' and
// fractional scales'.
std::string Follower::followOutputAndScale(bool fromClient, std::uint32_t /*id*/,
    const Object &object, int opcode, const std::vector<Protocol::Argument> &arguments,
    qint64 /*at*/)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    const auto objectAt = [&](std::size_t index) { return objectNamed(arguments, index); };
    const auto value = [&](std::size_t index) { return signedValue(arguments.at(index)); };

    if (!fromClient) {
        if (interface == k.output && object.output) {
            Output &output = *object.output;
            // The values arrive in separate events and are logged only at done, when the set is
            // complete. A mode not flagged as current is skipped.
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
            // The same Output as the wl_output's, whose own name takes precedence.
            Output &output = *object.output;
            if (opcode == k.logicalSize)
                output.logical = QSize(value(0), value(1));
            else if (opcode == k.xdgOutputName && output.name.isEmpty())
                output.name = text(arguments.at(0));
            else if (opcode == k.xdgOutputDone)
                announce(output);
        } else if (interface == k.fractional && opcode == k.preferred && object.surface) {
            // Counted in 120ths: 180 means a scale of 1.5.
            object.surface->preferredScale = int(arguments.at(0).value);
        }
        return {};
    }

    if (interface == k.outputManager && opcode == k.getXdgOutput) {
        const Object *named = objectAt(1);
        // Null where the named object is not known; later messages then pass without effect.
        m_objects.at(arguments.at(0).value).output = named ? named->output : nullptr;
    } else if ((interface == k.viewporter && opcode == k.getViewport)
        || (interface == k.fractionalManager && opcode == k.getFractional)) {
        const Object *named = objectAt(1);
        m_objects.at(arguments.at(0).value).surface = named ? named->surface : nullptr;
    } else if (interface == k.viewport && opcode == k.setDestination && object.surface) {
        object.surface->viewportSet = true;
        // A destination of -1, -1 unsets the viewport and becomes an empty size, which the next
        // commit applies.
        object.surface->pendingViewport = value(0) > 0 ? QSize(value(0), value(1)) : QSize();
    }
    return {};
}

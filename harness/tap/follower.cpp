/*
 * Follows one client's Wayland messages, keeps a model of its objects from them, and copies its
 * new frames out of shared memory for the judge. request() and event() both go through message(),
 * which checks the message against its interface's table, registers the new objects and only then
 * has follow() pick a protocol family. A wl_surface.commit ends in commit(), which applies the
 * pending state and may submit a frame. An error text from any of these goes back to the caller of
 * request() or event(). Messages must come whole and in the order they were read, since each is
 * understood through the objects earlier ones made.
 */
#include "tap/followerstate.h"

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

// Runs when the last SharedDescriptor goes, so a number taken from fd() must not be used beyond
// its holder's life.
Descriptor::~Descriptor()
{
    ::close(m_fd);
}

namespace {

// A read of a pool whose file the client has cut short faults (SIGBUS); the copy is abandoned
// instead. Only the relay's thread copies from pools.
sigjmp_buf *busGuard = nullptr;

// Jumps back into copyRows() while a copy is under way. A SIGBUS from elsewhere gets its default
// action back and is raised again, so it still ends the process.
void onBus(int signal, siginfo_t * /*info*/, void * /*context*/)
{
    if (busGuard)
        siglongjmp(*busGuard, 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Copies rows that lie `stride` bytes apart, at four bytes a pixel. Returns false where the
// mapping faulted, which can leave the image partly filled. The caller must have checked that the
// rows lie within the mapping.
bool copyRows(QImage &image, const std::uint8_t *from, qint64 stride)
{
    // A local static, so the handler is installed once, at the first copy, and stays.
    static const bool installed = [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = onBus;
        // SA_NODEFER leaves SIGBUS unblocked inside the handler, so the signal it raises again
        // takes effect at once.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
    sigjmp_buf jump;
    // Returns 0 when it saves the place, and 1 when onBus() jumps back here.
    if (sigsetjmp(jump, 1) != 0) {
        busGuard = nullptr;
        return false;
    }
    // Set only once the jump buffer is filled, and cleared on both ways out, because the buffer
    // dies with this call.
    busGuard = &jump;
    // The padding is left out: a row 100 pixels wide with a stride of 512 gives 400 bytes.
    const std::size_t row = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), from + y * stride, row);
    busGuard = nullptr;
    return true;
}

} // namespace

// Starts with the display, which has id 1 without any request having made it. The two counters are
// shared pointers because each submitted frame carries them along.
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

// Defined here, where Object and Surface are complete; the header only declares them.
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

// Empties the list as it hands it over, so each callback is reported once.
Follower::Deliveries Follower::takeDone()
{
    Deliveries done;
    done.swap(m_done);
    return done;
}

// Sets the time on a surface only for a callback of its latest commit. Where that commit has
// several callbacks, the first one delivered counts. A surface that went in the meantime is
// skipped.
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

// Handles both directions, which differ only in the table they use. New objects must be registered
// before follow() runs, because the handlers look them up with at(), which throws for a missing
// id.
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
        // The id gets a placeholder without an interface, so that its later messages pass as
        // unfollowed and a delete_id can take it off the count again.
        Object child;
        child.madeUnseen = true;
        found = m_objects.emplace(header.object, child).first;
        ++m_unfollowedObjects;
    }
    Object &object = found->second;
    if (!object.interface) {
        // Without a table the argument types are unknown, so neither new ids nor descriptors can
        // be read here. An interface is logged once per client; an object made unseen has no name
        // to log.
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
    // The opcode comes off the wire and must be checked before it indexes the table: with 3
    // requests, 0 to 2 are valid.
    if (header.opcode >= count)
        return "opcode " + std::to_string(header.opcode) + " out of range for " + interface.name
            + " (" + std::to_string(count) + (fromClient ? " requests)" : " events)");
    const wl_message &message
        = fromClient ? interface.methods[header.opcode] : interface.events[header.opcode];

    // Keeps the descriptors open until the message has been followed. The arguments carry bare
    // numbers, and `fds` has already let go of its share.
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
                // The id may belong to an object made unseen, so it passes unchecked. This is why
                // the handlers must expect null from objectNamed().
                continue;
            }
            // By name, as libwayland compares them: a protocol taken once may still name its own.
            const wl_interface *is = named->second.interface;
            if (argument.interface && is && std::strcmp(is->name, argument.interface->name) != 0)
                return where + "." + message.name + ": object " + std::to_string(argument.value)
                    + " is a " + is->name + ", not a " + argument.interface->name;
        } else if (argument.type == 'n') {
            // Replacing the maker would erase the entry that `object` refers to.
            if (argument.value == header.object)
                return where + "." + message.name + ": a new object with its maker's id";
            Object made;
            made.interface = argument.interface;
            // A new id whose interface the table leaves open, as in wl_registry.bind, brings the
            // interface's name along as text.
            if (!made.interface) {
                const std::string name(argument.text);
                made.interface = Protocol::find(name);
                if (!made.interface)
                    made.unfollowed = name;
            }
            // emplace() does not overwrite, so what is left under a reused id has to go first.
            // m_unfollowedObjects must match the number of entries without an interface: at zero,
            // an unknown id is an error.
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

// Compares interfaces by the address of their table, not by name. What neither of the first two
// families claims goes to followCore(), which ignores what it does not handle.
std::string Follower::follow(bool fromClient, std::uint32_t id, Object &object, int opcode,
    const std::vector<Protocol::Argument> &arguments, qint64 at)
{
    const Known &k = known();
    const wl_interface *interface = object.interface;
    if (interface == k.output || interface == k.xdgOutput || interface == k.outputManager
        || interface == k.viewporter || interface == k.viewport || interface == k.fractional
        || interface == k.fractionalManager)
        return followOutputAndScale(fromClient, id, object, opcode, arguments, at);
    if (interface == k.wmBase || interface == k.xdgSurface || interface == k.toplevel)
        return followXdgShell(fromClient, id, object, opcode, arguments, at);
    return followCore(fromClient, id, object, opcode, arguments, at);
}

Follower::Object *Follower::objectNamed(
    const std::vector<Protocol::Argument> &arguments, std::size_t index)
{
    const auto found = m_objects.find(arguments.at(index).value);
    return found == m_objects.end() ? nullptr : &found->second;
}

// Makes the pending state current for every surface, then goes on only for a toplevel of the named
// program with a new buffer. The pending state is used up before the early returns, so that a
// skipped commit leaves no damage or callbacks to the next one.
std::string Follower::commit(Surface &surface, qint64 at)
{
    if (surface.pendingScale > 0)
        surface.scale = surface.pendingScale;
    surface.pendingScale = 0;
    // An empty pending size means that the destination was unset, so the flag tells whether there
    // is anything to apply.
    if (surface.viewportSet)
        surface.viewport = surface.pendingViewport;
    surface.viewportSet = false;
    // Must be read before the swap, as doneAt still belongs to the previous commit. If that
    // commit's callback reached the client at 100 ms, this is 100; it is -1 where there was no
    // callback or it is still on its way.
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
    // Comes before the name is compared, so the log lists the toplevels of other names too.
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
    // The surface holds its buffer weakly. Without one the frame is still numbered and submitted,
    // with the fault but no size or image.
    const std::shared_ptr<Buffer> buffer = surface.buffer.lock();
    if (!buffer) {
        frame.fault = FrameFault::Buffer;
        frame.why
            = QStringLiteral("not a shared-memory buffer, or one destroyed before its commit");
    } else {
        frame.size = buffer->size;
        const Pool &pool = *buffer->pool;
        // The pool is mapped at the size the client named, which may exceed the file, and reading
        // past the file's end faults. So the file is measured at each commit: 100x50 with stride
        // 400 at offset 0 needs 20000 bytes. copyRows() catches a cut that comes after this check.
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
            // The fourth byte of XRGB means nothing, so that image gets a format without alpha.
            frame.alpha = buffer->format == WL_SHM_FORMAT_ARGB8888;
            frame.image = QImage(buffer->size,
                frame.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            if (frame.image.isNull())
                return "wl_surface.commit: no memory for a copy of "
                    + sizeText(buffer->size).toStdString();
            if (!copyRows(frame.image, pool.bytes() + buffer->offset, buffer->stride))
                return "wl_surface.commit: the pool's file was cut short under its buffer";
        }
        // Filled in for an unreadable format too, since the ratio needs only sizes.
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
        // The first living output the surface has entered is taken, before the one for fullscreen.
        for (const std::weak_ptr<Output> &each : surface.entered) {
            output = each.lock();
            if (output)
                break;
        }
        if (!output)
            output = surface.fullscreenOutput.lock();
        // As a last resort the client's only wl_output is taken; with two bound, the choice stays
        // open. The interface is checked because xdg_output objects hold an Output as well.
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
        // An output whose mode has not arrived yet counts as none. Odd transforms are quarter
        // turns, so 1920x1080 with transform 1 becomes 1080x1920.
        if (output && !output->mode.isEmpty()) {
            geometry.onOutput = true;
            // Turned a quarter, the output shows its mode on its side.
            geometry.mode = output->transform % 2 ? output->mode.transposed() : output->mode;
            geometry.outputScale = output->scale;
            geometry.outputLogical = output->logical;
        }
        frame.ratio = frameRatio(geometry);
        // A format fault found earlier keeps its reason.
        if (frame.fault == FrameFault::None)
            frame.fault = sizeFault(geometry, &frame.why);
    }
    // Must be set before the frame is moved into submit(); nothing may read the frame after that.
    frame.ticket = m_log.reserve();
    m_held += m_judge.submit(std::move(frame));
    return {};
}

// Logs the first commit and later changes of app id or title. The flag is needed because a
// toplevel with both empty would otherwise look already announced.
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

// Compares the whole text with the last one logged, so repeated done events without a change add
// no line. Values that are unset or normal are left out.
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

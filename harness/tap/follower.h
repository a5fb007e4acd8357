#ifndef TAP_FOLLOWER_H
#define TAP_FOLLOWER_H

// What the tap follows of one client's connection: its objects by id, the registry's globals,
// the shared-memory pools and buffers (each pool mapped read-only while it or a buffer of it
// lives), the surfaces and their toplevels' configures, the outputs, and each commit of a
// toplevel of the named program with a new buffer, which it copies and hands to the judge.
#include "tap/judge.h"
#include "tap/protocol.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A descriptor received from a socket, closed when the last holder lets it go: the chunk that
// forwards it, and the queue it waits in until its message is read.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    { }
    ~Descriptor();
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};
using SharedDescriptor = std::shared_ptr<const Descriptor>;
using Descriptors = std::deque<SharedDescriptor>;

class Follower
{
public:
    Follower(qint64 pid, Log &log, Judge &judge, const QString &name);
    ~Follower();
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    // What one whole message does, read at `at` (ms) from the client (a request) or from the
    // compositor (an event), taking its descriptors from `fds`. Returns what is wrong with it,
    // or an empty string.
    std::string request(const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at);
    std::string event(const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at);

    struct Surface;
    // The frame callbacks whose done the events read since the last call carry, each with its
    // surface; the relay says when they reached the client.
    using Deliveries = std::vector<std::pair<std::uint32_t, std::weak_ptr<Surface>>>;
    Deliveries takeDone();
    void delivered(const Deliveries &callbacks, qint64 at);

    // Whether a message of an interface without a table went by since the last call: the
    // descriptors it may have carried cannot be told from the next message's.
    bool takeUnfollowed();

    qint64 pid() const { return m_pid; }
    int frames() const { return m_frames; }
    qint64 held() const { return m_held; }
    std::shared_ptr<std::atomic<int>> faults() const { return m_faults; }

    struct Pool;
    struct Buffer;
    struct Output;
    struct Object;

private:
    std::string message(
        bool fromClient, const std::uint8_t *data, std::size_t size, Descriptors &fds, qint64 at);
    std::string follow(bool fromClient, std::uint32_t id, Object &object, int opcode,
        const std::vector<Protocol::Argument> &arguments, qint64 at);
    // What a message of each protocol family does, one file each (follower*.cpp): the same
    // arguments as follow(), which picks the family by the object's interface.
    std::string followCore(bool fromClient, std::uint32_t id, Object &object, int opcode,
        const std::vector<Protocol::Argument> &arguments, qint64 at);
    std::string followOutputAndScale(bool fromClient, std::uint32_t id, const Object &object,
        int opcode, const std::vector<Protocol::Argument> &arguments, qint64 at);
    std::string followXdgShell(bool fromClient, std::uint32_t id, Object &object, int opcode,
        const std::vector<Protocol::Argument> &arguments, qint64 at);
    // The object the argument at `index` names, or null.
    Object *objectNamed(const std::vector<Protocol::Argument> &arguments, std::size_t index);
    std::string commit(Surface &surface, qint64 at);
    void announce(Surface &surface);
    void announce(Output &output);

    qint64 m_pid;
    Log &m_log;
    Judge &m_judge;
    QString m_name;
    std::unordered_map<std::uint32_t, Object> m_objects;
    std::unordered_map<std::uint32_t, std::string> m_globals;
    std::unordered_set<std::string> m_unfollowedNamed;
    int m_unfollowedObjects = 0;
    bool m_unfollowedSeen = false;
    Deliveries m_done;
    int m_frames = 0;
    qint64 m_held = 0;
    std::shared_ptr<std::atomic<int>> m_faults;
    std::shared_ptr<std::atomic<int>> m_kept;
};

#endif // TAP_FOLLOWER_H

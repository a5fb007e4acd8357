/*
 * Passes bytes and descriptors between Wayland clients and the compositor while a Follower per
 * client reads the messages in them. step() polls the sockets and calls receive(), which cuts the
 * stream into messages for the Follower and then queues the raw chunk, and flush(), which sends
 * the queue on. An end is read only while nothing waits to be sent to the other, so a slow reader
 * holds back its peer. A connection ends through fail() or hangUp(), which close its sockets and
 * mark it dead; step() erases it after the round. listen() must succeed before step() is called.
 */
#include "tap/relay.h"

#include "tap/follower.h"
#include "tap/protocol.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What one recvmsg read: forwarded as it is, with its descriptors, in one sendmsg.
struct Chunk
{
    // Exactly the bytes read, so a chunk may begin or end in the middle of a message.
    std::vector<unsigned char> bytes;
    // How many of `bytes` have gone out; 0 also means that the descriptors have still to be sent.
    std::size_t sent = 0;
    std::vector<SharedDescriptor> fds;
    Follower::Deliveries done; // the frame callbacks' done it carries to the client
};

// How long a hangup waits for the other end to take what is left for it.
constexpr int hangupFlush = 1000;
// The most a recvmsg reads: as much as libwayland 1.23 may send in one sendmsg and more.
constexpr std::size_t chunkSize = 65536;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// With XDG_RUNTIME_DIR at /run/user/1000, "wayland-1" becomes /run/user/1000/wayland-1, while
// "./tap" is kept as it is.
QString inRuntime(const QString &socket)
{
    if (socket.contains(QLatin1Char('/')))
        return socket;
    return QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + QLatin1Char('/') + socket;
}

bool address(const QString &path, sockaddr_un &to)
{
    const QByteArray name = QFile::encodeName(path);
    to = sockaddr_un {};
    to.sun_family = AF_UNIX;
    // An equal length is refused too, as the terminator needs a byte: with Linux's 108-byte
    // sun_path, 107 bytes fit. The terminator itself comes from the zeroed structure.
    if (std::size_t(name.size()) >= sizeof to.sun_path)
        return false;
    std::memcpy(to.sun_path, name.constData(), std::size_t(name.size()));
    return true;
}

int defaultWorkers()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // Counts the cores this process may run on, not those of the machine; 8 give 3 workers, 2 give
    // 2, and a failed call gives 1.
    const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return qBound(1, usable, 3);
}

} // namespace

// One way of a connection. What is read goes two ways from here: into `partial` and `fds` to be
// followed, and into `out` to be forwarded. The two share each descriptor, so either may let go of
// it first.
struct Relay::Direction
{
    std::vector<unsigned char> partial; // the bytes of a message not yet whole
    Descriptors fds; // received, not yet taken by a message
    std::deque<Chunk> out; // read, not yet all sent
};

// Owns both sockets. Whoever closes one earlier must set it to -1, or the destructor would close
// that number again, which may by then belong to another file.
struct Relay::Connection
{
    Connection() = default;
    ~Connection()
    {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int client = -1;
    int server = -1;
    qint64 pid = 0;
    Direction up; // from the client to the compositor
    Direction down; // from the compositor to the client
    bool clientGone = false; // it takes nothing more; what it sent is still read
    bool dead = false;
    // Null until the compositor is reached. Connections in m_connections always have one, and
    // receive() and hangUp() use it without a check.
    std::unique_ptr<Follower> follower;
};

Relay::Relay(const Options &options)
    : m_options(options)
    , m_buffer(chunkSize)
{
    const int workers = m_options.workers > 0 ? m_options.workers : defaultWorkers();
    // Follows the worker count settled above: 3 workers let 6 frames wait.
    const int queued = m_options.queued > 0 ? m_options.queued : 2 * workers;
    m_judge = std::make_unique<Judge>(m_log, m_options.out, workers, queued, m_options.keep);
}

Relay::~Relay()
{
    // The followers were given the judge, and the judge the log, so they go in that order; the
    // log, a member, goes last.
    m_connections.clear();
    m_judge.reset();
    // stop() leaves -1 here, so a path that it has unlinked is not unlinked a second time.
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
}

QString Relay::logPath() const
{
    return QDir(m_options.out).filePath(QStringLiteral("tap.log"));
}

int Relay::clients() const
{
    return int(m_connections.size());
}

// Both paths are checked before the old socket is removed, so a path that is too long leaves that
// socket in place.
QString Relay::listen()
{
    if (!QDir().mkpath(m_options.out))
        return QStringLiteral("cannot make %1").arg(m_options.out);
    if (!m_log.open(logPath()))
        return QStringLiteral("cannot write %1: %2").arg(logPath(), errnoText());
    m_socketPath = inRuntime(m_options.listen);
    m_compositorPath = inRuntime(m_options.connect);
    sockaddr_un at {};
    if (!address(m_socketPath, at))
        return QStringLiteral("the socket path %1 is too long").arg(m_socketPath);
    sockaddr_un compositor {};
    // Only tested here; accept() builds the address again for each client and relies on this
    // check.
    if (!address(m_compositorPath, compositor))
        return QStringLiteral("the socket path %1 is too long").arg(m_compositorPath);
    // A socket left by a tap that was killed.
    struct stat old
    {
    };
    const QByteArray name = QFile::encodeName(m_socketPath);
    // lstat does not follow a symbolic link, and only a socket is removed. Any other file at the
    // path stays, and bind() then fails and is reported.
    if (::lstat(name.constData(), &old) == 0 && S_ISSOCK(old.st_mode))
        ::unlink(name.constData());
    // Non-blocking, because accept() calls accept4 until it fails.
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
        || ::listen(m_listener, 16) != 0)
        return QStringLiteral("cannot listen on %1: %2").arg(m_socketPath, errnoText());
    m_log.line(QStringLiteral("listen at=%1 socket=%2 compositor=%3 name=%4")
                   .arg(monotonicNow())
                   .arg(quoted(m_socketPath), quoted(m_compositorPath), quoted(m_options.name)));
    return {};
}

int Relay::step(int timeout, int wake)
{
    std::vector<pollfd> watched;
    // The order is fixed: the listener at 0, `wake` at 1, then two entries per connection, client
    // before server. poll() ignores a negative descriptor, so a `wake` of -1 is never ready.
    watched.push_back({m_listener, POLLIN, 0});
    watched.push_back({wake, POLLIN, 0});
    const std::size_t count = m_connections.size();
    for (const auto &connection : m_connections) {
        short client = 0;
        // Reading waits until the last chunk from this end has been sent on, which keeps at most
        // one chunk queued each way.
        if (connection->up.out.empty())
            client |= POLLIN;
        if (!connection->down.out.empty() && !connection->clientGone)
            client |= POLLOUT;
        short server = 0;
        if (connection->down.out.empty())
            server |= POLLIN;
        if (!connection->up.out.empty())
            server |= POLLOUT;
        // A socket waited on for nothing is left out: its hangup would wake every round.
        watched.push_back({client ? connection->client : -1, client, 0});
        // An end that is waited on for nothing still takes its place, as -1, so that the index
        // arithmetic below holds.
        watched.push_back({server ? connection->server : -1, server, 0});
    }
    int ready = 0;
    do {
        ready = ::poll(watched.data(), watched.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    // A timeout and a failed poll both count as nothing served.
    if (ready <= 0)
        return 0;
    // Checked before any socket is served; what is ready now stays ready for a later call.
    if (watched.at(1).revents)
        return -1;
    int served = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Connection &connection = *m_connections.at(i);
        // Connection 0 has entries 2 and 3, connection 1 has 4 and 5.
        const pollfd &client = watched.at(2 + 2 * i);
        const pollfd &server = watched.at(3 + 2 * i);
        if (client.revents) {
            ++served;
            // Where only POLLOUT was asked for, a hangup or error can arrive without it; the flush
            // then meets the error in sendmsg.
            if ((client.revents & POLLOUT) || !(client.events & POLLIN))
                flush(connection, false);
            // Tests what was asked for, not what came back, so that a hangup or error is read by
            // recvmsg as well. If there is nothing to read, receive() just returns.
            if (!connection.dead && (client.events & POLLIN))
                receive(connection, true);
        }
        // Serving the client may have ended the connection and closed this socket.
        if (server.revents && !connection.dead) {
            ++served;
            if ((server.revents & POLLOUT) || !(server.events & POLLIN))
                flush(connection, true);
            if (!connection.dead && (server.events & POLLIN))
                receive(connection, false);
        }
    }
    // Erased only now: doing so inside the loop would shift the indices away from their poll
    // entries and free a connection still in use.
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                            [](const auto &connection) { return connection->dead; }),
        m_connections.end());
    // Last, because new connections have no entry in `watched`.
    if (watched.at(0).revents) {
        ++served;
        accept();
    }
    return served;
}

// Takes every client that is waiting. A compositor that cannot be reached costs only that client
// its connection, and the loop goes on to the next.
void Relay::accept()
{
    for (;;) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        ucred peer {};
        socklen_t length = sizeof peer;
        // The kernel's record of the peer's process; the pid stays 0 where it cannot be had.
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
            connection->pid = peer.pid;
        const qint64 at = monotonicNow();
        m_log.line(QStringLiteral("client pid=%1 at=%2").arg(connection->pid).arg(at));
        sockaddr_un compositor {};
        address(m_compositorPath, compositor);
        // Not waiting: a Unix socket connects at once, or its compositor's backlog is full.
        connection->server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection->server < 0
            || ::connect(
                   connection->server, reinterpret_cast<sockaddr *>(&compositor), sizeof compositor)
                != 0) {
            // Closes the client's socket as well. The connection was not yet added to
            // m_connections, so it ends with this round of the loop.
            fail(*connection, at,
                QStringLiteral("cannot reach the compositor at %1: %2")
                    .arg(m_compositorPath, errnoText()));
            continue;
        }
        connection->follower
            = std::make_unique<Follower>(connection->pid, m_log, *m_judge, m_options.name);
        m_connections.push_back(std::move(connection));
    }
}

// Reads once from one end, follows each message that is now whole, then forwards the chunk.
// Returns false when the connection has been ended, after which its sockets must not be used.
bool Relay::receive(Connection &connection, bool fromClient)
{
    Direction &direction = fromClient ? connection.up : connection.down;
    const int from = fromClient ? connection.client : connection.server;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * Protocol::maxDescriptors)];
    iovec data {m_buffer.data(), m_buffer.size()};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t read = 0;
    do {
        read = ::recvmsg(from, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (read < 0 && errno == EINTR);
    // Taken once, right after the read, so all messages completed by this chunk carry the same
    // time.
    const qint64 at = monotonicNow();
    if (read < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        // An error between messages counts as an ordinary hangup; one with part of a message read
        // is logged as an error.
        if (!direction.partial.empty())
            fail(connection, at,
                QStringLiteral("the connection broke inside a message: %1").arg(errnoText()));
        else
            hangUp(connection, at, fromClient ? "client" : "compositor");
        return false;
    }
    std::vector<SharedDescriptor> fds;
    for (cmsghdr *each = CMSG_FIRSTHDR(&message); each; each = CMSG_NXTHDR(&message, each)) {
        if (each->cmsg_level != SOL_SOCKET || each->cmsg_type != SCM_RIGHTS)
            continue;
        // The length includes the control header: with 12 bytes of data after it, there are 3
        // descriptors.
        const std::size_t count = (each->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(each) + i * sizeof(int), sizeof fd);
            // Owned from here on, before any of the checks below can return, so that an early
            // return still closes them.
            fds.push_back(std::make_shared<const Descriptor>(fd));
        }
    }
    const QString side = QLatin1String(fromClient ? "client" : "compositor");
    if (message.msg_flags & MSG_CTRUNC) {
        fail(connection, at,
            QStringLiteral("a truncated control message from the %1: more descriptors than the "
                           "%2 that libwayland sends at once")
                .arg(side)
                .arg(Protocol::maxDescriptors));
        return false;
    }
    if (read == 0) {
        if (!direction.partial.empty()) {
            const std::size_t have = direction.partial.size();
            // With 10 bytes of a 24-byte message the log says "10 bytes of 24"; with under 8 the
            // size is not fully known, so it names the header's 8 instead.
            const QString whole = have >= Protocol::headerSize
                ? QString::number(Protocol::header(direction.partial.data()).size)
                : QStringLiteral("a header's %1").arg(Protocol::headerSize);
            fail(connection, at,
                QStringLiteral("the %1 hung up inside a message, %2 bytes of %3")
                    .arg(side)
                    .arg(have)
                    .arg(whole));
        } else {
            hangUp(connection, at, fromClient ? "client" : "compositor");
        }
        return false;
    }

    const auto *bytes = m_buffer.data();
    // Appended to what the last read left over, so a message split between reads is followed once
    // it is whole.
    direction.partial.insert(direction.partial.end(), bytes, bytes + read);
    direction.fds.insert(direction.fds.end(), fds.begin(), fds.end());
    std::size_t used = 0;
    // With 18 bytes whose first message has 12, `used` becomes 12, the 6 left are too few for a
    // header, and they stay in `partial`.
    while (direction.partial.size() - used >= Protocol::headerSize) {
        const unsigned char *start = direction.partial.data() + used;
        const Protocol::Header header = Protocol::header(start);
        QString wrong;
        // This also keeps the loop moving: a size of 0 would never advance `used`.
        if (header.size < Protocol::headerSize)
            wrong = QStringLiteral("shorter than its header");
        else if (header.size % 4 != 0)
            wrong = QStringLiteral("not a whole number of words");
        else if (header.size > Protocol::maxMessageSize)
            wrong = QStringLiteral("more than libwayland's buffer of %1")
                        .arg(Protocol::maxMessageSize);
        if (!wrong.isEmpty()) {
            fail(connection, at,
                QStringLiteral("a message of %1 bytes, ").arg(header.size) + wrong
                    + QStringLiteral(" from the %1 (object %2, opcode %3)")
                          .arg(side)
                          .arg(header.object)
                          .arg(header.opcode));
            return false;
        }
        if (direction.partial.size() - used < header.size)
            break;
        // Followed before the chunk is queued, so a message found malformed closes the connection
        // without this chunk being sent on.
        const std::string what = fromClient
            ? connection.follower->request(start, header.size, direction.fds, at)
            : connection.follower->event(start, header.size, direction.fds, at);
        if (!what.empty()) {
            fail(connection, at,
                QStringLiteral("%1 from the %2").arg(QString::fromStdString(what), side));
            return false;
        }
        used += header.size;
    }
    direction.partial.erase(direction.partial.begin(), direction.partial.begin() + long(used));
    // Descriptors left at a message boundary after a message the tap cannot read came with it.
    if (direction.partial.empty() && connection.follower->takeUnfollowed())
        direction.fds.clear();

    Chunk chunk;
    // The bytes as read, not the whole messages: an unfinished message at the end is forwarded
    // without waiting for its rest.
    chunk.bytes.assign(bytes, bytes + read);
    chunk.fds = std::move(fds);
    if (!fromClient)
        chunk.done = connection.follower->takeDone();
    // The client takes nothing more, so the chunk is dropped, though its events have been
    // followed.
    if (!fromClient && connection.clientGone)
        return true;
    direction.out.push_back(std::move(chunk));
    return flush(connection, fromClient);
}

// Sends until the queue is empty or the socket is full. It returns true in both cases, and also
// when the client has gone; false means that the connection has ended.
bool Relay::flush(Connection &connection, bool toServer)
{
    Direction &direction = toServer ? connection.up : connection.down;
    const int to = toServer ? connection.server : connection.client;
    while (!direction.out.empty()) {
        Chunk &chunk = direction.out.front();
        // If 40000 of 65536 bytes went out, the next send starts at byte 40000 with the 25536 that
        // are left.
        iovec data {chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * Protocol::maxDescriptors)] = {};
        // The descriptors go with the chunk's first byte, so never after their message's bytes.
        if (chunk.sent == 0 && !chunk.fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * chunk.fds.size());
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * chunk.fds.size());
            for (std::size_t i = 0; i < chunk.fds.size(); ++i) {
                const int fd = chunk.fds.at(i)->fd();
                std::memcpy(CMSG_DATA(header) + i * sizeof(int), &fd, sizeof fd);
            }
        }
        // A done's time is read before its send: the client it wakes may take this core before
        // the send returns, and paint meanwhile.
        const qint64 sending = monotonicNow();
        ssize_t sent = 0;
        do {
            sent = ::sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            // The socket is full; the rest stays queued, and step() then waits for POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            const qint64 at = monotonicNow();
            if (toServer) {
                hangUp(connection, at, "compositor");
                return false;
            }
            // The client left: what it sent before is still read, up to its hangup.
            connection.clientGone = true;
            // With the queue empty, step() no longer waits to write to the client and goes on
            // reading the compositor.
            direction.out.clear();
            return true;
        }
        chunk.sent += std::size_t(sent);
        // The kernel now holds its own references to them, so the chunk's can go.
        chunk.fds.clear();
        if (chunk.sent == chunk.bytes.size()) {
            // Reported only once the chunk's last byte is out, with the time read before the send
            // that carried it.
            if (!chunk.done.empty())
                connection.follower->delivered(chunk.done, sending);
            direction.out.pop_front();
        }
    }
    return true;
}

// Blocks the whole loop for up to `milliseconds`, a limit on the total and not on each wait. What
// is still queued then is left unsent.
void Relay::flushFor(Connection &connection, bool toServer, int milliseconds)
{
    Direction &direction = toServer ? connection.up : connection.down;
    const int to = toServer ? connection.server : connection.client;
    const qint64 until = monotonicNow() + milliseconds;
    while (!direction.out.empty() && to >= 0) {
        // After a false return the socket in `to` is closed, so it must not be polled.
        if (!flush(connection, toServer) || direction.out.empty())
            return;
        pollfd writable {to, POLLOUT, 0};
        const qint64 left = until - monotonicNow();
        if (left <= 0 || ::poll(&writable, 1, int(left)) <= 0)
            return;
    }
}

// Ends the connection at once, without sending what is queued, and logs an error line in place of
// a hangup line.
void Relay::fail(Connection &connection, qint64 at, const QString &what)
{
    m_log.line(
        QStringLiteral("error pid=%1 at=%2 what=%3").arg(connection.pid).arg(at).arg(quoted(what)));
    connection.dead = true;
    ::close(connection.client);
    connection.client = -1;
    if (connection.server >= 0)
        ::close(connection.server);
    connection.server = -1;
}

// Ends a connection in good order: `by` names the end that left, and "tap" stands for neither, so
// both ends are flushed. A flush may find the compositor gone and call this again; the inner call
// then logs the hangup and closes the sockets, and `dead` stops the outer one.
void Relay::hangUp(Connection &connection, qint64 at, const char *by)
{
    if (connection.dead)
        return;
    // What one end sent before it left goes on to the other.
    if (std::strcmp(by, "compositor") != 0)
        flushFor(connection, true, hangupFlush);
    if (std::strcmp(by, "client") != 0 && !connection.clientGone && !connection.dead)
        flushFor(connection, false, hangupFlush);
    // A flush that found the compositor gone has said so.
    if (connection.dead)
        return;
    connection.dead = true;
    ::close(connection.client);
    connection.client = -1;
    ::close(connection.server);
    connection.server = -1;
    const qint64 pid = connection.pid;
    const int frames = connection.follower->frames();
    const qint64 held = connection.follower->held();
    const std::shared_ptr<std::atomic<int>> faults = connection.follower->faults();
    const QString side = QLatin1String(by);
    // The closure copies what it needs, since the connection may be erased before it runs. The
    // fault count is shared and is loaded only when it runs, so frames judged until then are
    // included.
    m_log.fill(m_log.reserve(), [=] {
        return QStringLiteral("hangup pid=%1 at=%2 frames=%3 faults=%4 held=%5 by=%6")
            .arg(pid)
            .arg(at)
            .arg(frames)
            .arg(faults->load())
            .arg(held)
            .arg(side);
    });
}

void Relay::stop()
{
    // All the hangups carry this one time, even if flushing an earlier client takes a while.
    const qint64 at = monotonicNow();
    for (const auto &connection : m_connections)
        hangUp(*connection, at, "tap");
    m_connections.clear();
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(QFile::encodeName(m_socketPath).constData());
        m_listener = -1;
    }
    // The summary is made only once no frame is left to judge, so that it covers them all.
    m_judge->waitJudged();
    m_log.line(m_judge->summary());
    waitWritten();
}

void Relay::waitWritten()
{
    // The judge comes first: its verdicts still write lines, which the log must then wait for.
    m_judge->waitJudged();
    m_log.waitWritten();
}

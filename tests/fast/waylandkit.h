#ifndef WAYLANDKIT_H
#define WAYLANDKIT_H

// A fake Wayland client and compositor with the tap between them, in the test's own process: raw
// messages marshalled as libwayland would, each end's chunks and descriptors, shared-memory
// buffers, the program's frames painted, and the client every frame case starts with. Only
// tst_waylandtap.cpp uses it.
#include "base/lines.h"
#include "tap/protocol.h"
#include "tap/relay.h"

#include <QtTest>

#include <QPainter>
#include <QTemporaryDir>

#include <wayland-client-protocol.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace WaylandKit {

// Opcodes as the protocols' XML numbers them, written here apart from the tap's tables.
namespace Op {
constexpr quint16 sync = 0; // wl_display
constexpr quint16 getRegistry = 1;
constexpr quint16 bind = 0; // wl_registry
constexpr quint16 createSurface = 0; // wl_compositor
constexpr quint16 createPool = 0; // wl_shm
constexpr quint16 createBuffer = 0; // wl_shm_pool
constexpr quint16 poolDestroy = 1;
constexpr quint16 resize = 2;
constexpr quint16 bufferDestroy = 0; // wl_buffer
constexpr quint16 attach = 1; // wl_surface
constexpr quint16 frame = 3;
constexpr quint16 commit = 6;
constexpr quint16 setBufferScale = 8;
constexpr quint16 damageBuffer = 9;
constexpr quint16 getXdgSurface = 2; // xdg_wm_base
constexpr quint16 getToplevel = 1; // xdg_surface
constexpr quint16 ackConfigure = 4;
constexpr quint16 setAppId = 3; // xdg_toplevel
constexpr quint16 setFullscreen = 11;
// Events.
constexpr quint16 deleteId = 1; // wl_display
constexpr quint16 global = 0; // wl_registry
constexpr quint16 done = 0; // wl_callback
constexpr quint16 geometry = 0; // wl_output
constexpr quint16 mode = 1;
constexpr quint16 outputDone = 2;
constexpr quint16 outputScale = 3;
constexpr quint16 configure = 0; // xdg_toplevel and xdg_surface
} // namespace Op

constexpr quint32 argb8888 = 0;
constexpr quint32 xrgb8888 = 1;
constexpr quint32 fullscreenState = 2;

// The ids the standard client below gives its objects.
namespace Id {
constexpr quint32 display = 1;
constexpr quint32 registry = 2;
constexpr quint32 shm = 3;
constexpr quint32 compositor = 4;
constexpr quint32 wmBase = 5;
constexpr quint32 surface = 6;
constexpr quint32 xdgSurface = 7;
constexpr quint32 toplevel = 8;
constexpr quint32 output = 9;
constexpr quint32 firstFree = 10;
} // namespace Id

// One raw Wayland message, marshalled as libwayland would: a header of the object, opcode and
// size, then each argument in 32-bit words, strings and arrays padded.
class Message
{
public:
    Message(quint32 object, quint16 opcode)
        : m_object(object)
        , m_opcode(opcode)
    { }
    Message &u(quint32 value)
    {
        m_body.append(reinterpret_cast<const char *>(&value), 4);
        return *this;
    }
    Message &i(qint32 value) { return u(quint32(value)); }
    Message &s(const QByteArray &text)
    {
        u(quint32(text.size() + 1));
        m_body += text;
        m_body += '\0';
        pad();
        return *this;
    }
    Message &a(const QByteArray &data)
    {
        u(quint32(data.size()));
        m_body += data;
        pad();
        return *this;
    }
    // A body given as it is, for messages that lie about themselves.
    Message &raw(const QByteArray &bytes)
    {
        m_body += bytes;
        return *this;
    }
    QByteArray bytes(int size = -1) const
    {
        Message header(0, 0);
        header.u(m_object).u(
            quint32(m_opcode) | quint32(size < 0 ? 8 + m_body.size() : size) << 16);
        return header.m_body + m_body;
    }
    operator QByteArray() const { return bytes(); }

private:
    void pad()
    {
        while (m_body.size() % 4)
            m_body += '\0';
    }

    quint32 m_object;
    quint16 m_opcode;
    QByteArray m_body;
};

inline QByteArray words(std::initializer_list<quint32> values)
{
    QByteArray data;
    for (const quint32 value : values)
        data.append(reinterpret_cast<const char *>(&value), 4);
    return data;
}

inline sockaddr_un socketAddress(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return address;
}

// One end of a connection: sends chunks with descriptors, and keeps every chunk it reads.
class End
{
public:
    explicit End(int fd = -1)
        : m_fd(fd)
    { }
    ~End()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        for (const Chunk &chunk : m_chunks) {
            for (const int fd : chunk.fds)
                ::close(fd);
        }
    }
    End(const End &) = delete;
    End &operator=(const End &) = delete;

    struct Chunk
    {
        QByteArray bytes;
        QVector<int> fds;
    };

    bool connect(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(path);
        return ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    // In one sendmsg.
    bool send(QByteArray bytes, const QVector<int> &fds = {}) const
    {
        iovec data {bytes.data(), size_t(bytes.size())};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        QByteArray control(int(CMSG_SPACE(sizeof(int) * size_t(fds.size()))), '\0');
        if (!fds.isEmpty()) {
            message.msg_control = control.data();
            message.msg_controllen = size_t(control.size());
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * size_t(fds.size()));
            std::memcpy(CMSG_DATA(header), fds.constData(), sizeof(int) * size_t(fds.size()));
        }
        return ::sendmsg(m_fd, &message, MSG_NOSIGNAL) == bytes.size();
    }
    // Every chunk waiting; false once the other end has hung up and all is read.
    bool read()
    {
        for (;;) {
            QByteArray bytes(65536, '\0');
            iovec data {bytes.data(), size_t(bytes.size())};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)];
            msghdr message {};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0)
                return errno == EAGAIN;
            if (got == 0)
                return false;
            Chunk chunk;
            chunk.bytes = bytes.left(int(got));
            for (cmsghdr *each = CMSG_FIRSTHDR(&message); each;
                 each = CMSG_NXTHDR(&message, each)) {
                const size_t count = (each->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(each) + i * sizeof(int), sizeof fd);
                    chunk.fds.append(fd);
                }
            }
            m_chunks.append(chunk);
        }
    }
    QByteArray received() const
    {
        QByteArray all;
        for (const Chunk &chunk : m_chunks)
            all += chunk.bytes;
        return all;
    }
    const QVector<Chunk> &chunks() const { return m_chunks; }
    void dropDescriptors()
    {
        for (Chunk &chunk : m_chunks) {
            for (const int fd : chunk.fds)
                ::close(fd);
            chunk.fds.clear();
        }
    }
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    QVector<Chunk> m_chunks;
};

// A shared-memory file holding `bytes` at `offset`.
inline int memoryFile(qint64 size, const QByteArray &bytes = {}, qint64 offset = 0)
{
    const int fd = ::memfd_create("tst_waylandtap", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return -1;
    if (!bytes.isEmpty()
        && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) != bytes.size())
        return -1;
    return fd;
}

inline int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

inline ino_t inode(int fd)
{
    struct stat file
    {
    };
    return ::fstat(fd, &file) == 0 ? file.st_ino : 0;
}

// A frame as the program paints it: white, and a disc of `colour` and diameter `d` (logical
// pixels) at the window's centre moved `dx` to the right, on `size` device pixels at `ratio`.
inline QImage paintedFrame(const QSize &size, int d, QRgb colour, int dx, qreal ratio)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    const QRect logical(0, 0, qRound(size.width() / ratio), qRound(size.height() / ratio));
    QPainter painter(&image);
    painter.setPen(QColor(colour));
    painter.setBrush(QColor(colour));
    QRectF disc(0, 0, d, d);
    disc.moveCenter(logical.center() + QPoint(dx, 0));
    painter.drawEllipse(disc);
    return image;
}

// The image's rows at `stride` bytes apart.
inline QByteArray rows(const QImage &image, int stride)
{
    QByteArray data(stride * image.height(), '\x55');
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(
            data.data() + qsizetype(y) * stride, image.constScanLine(y), size_t(image.width()) * 4);
    return data;
}

// The tap between fake clients and a fake compositor, in this process: the test runs the relay's
// loop itself until it has nothing left to do.
class Tap
{
public:
    bool start()
    {
        if (!m_dir.isValid())
            return false;
        m_compositorPath = m_dir.filePath(QStringLiteral("compositor"));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(m_compositorPath);
        if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 8) != 0)
            return false;
        Relay::Options options;
        options.listen = m_dir.filePath(QStringLiteral("tap"));
        options.connect = m_compositorPath;
        options.out = m_dir.filePath(QStringLiteral("out"));
        options.workers = 2;
        m_relay = std::make_unique<Relay>(options);
        return m_relay->listen().isEmpty();
    }
    ~Tap()
    {
        m_relay.reset();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    Tap() = default;
    Tap(const Tap &) = delete;
    Tap &operator=(const Tap &) = delete;

    // A client connected through the tap, and the compositor's end of its connection.
    struct Pair
    {
        std::unique_ptr<End> client;
        std::unique_ptr<End> compositor;
    };
    Pair connect()
    {
        Pair pair;
        pair.client = std::make_unique<End>();
        if (!pair.client->connect(m_relay->socketPath()))
            return {};
        pump();
        const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        pair.compositor = std::make_unique<End>(accepted);
        return pair;
    }
    void pump()
    {
        for (int round = 0; round < 1000; ++round) {
            if (m_relay->step(0) == 0)
                return;
        }
    }
    QStringList lines()
    {
        m_relay->waitWritten();
        QFile log(m_relay->logPath());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList lines(const QString &word)
    {
        return lines().filter(QRegularExpression(QStringLiteral("^%1 ").arg(word)));
    }
    Relay &relay() { return *m_relay; }
    // The compositor gone: nothing listens at its socket.
    void closeCompositor()
    {
        ::close(m_listener);
        m_listener = -1;
        QFile::remove(m_compositorPath);
    }

private:
    QTemporaryDir m_dir;
    QString m_compositorPath;
    int m_listener = -1;
    std::unique_ptr<Relay> m_relay;
};

// A line's value for `key`, or an empty string: read as the stage reads the tap's lines.
inline QString value(const QString &line, const QString &key)
{
    return Fields(line).text(key);
}

// The client every frame case starts with: a registry, wl_shm, wl_compositor, xdg_wm_base and
// a wl_output of `mode`, `scale` and `transform`, and a toplevel of app_id `appId` configured
// full-screen at `configured`, acked.
inline void standardClient(Tap &tap, Tap::Pair &pair, const QSize &mode, int scale,
    const QSize &configured, const QByteArray &appId = "redpulse", int transform = 0)
{
    pair.client->send(Message(Id::display, Op::getRegistry).u(Id::registry));
    tap.pump();
    pair.compositor->send(Message(Id::registry, Op::global).u(1).s("wl_shm").u(1)
        + Message(Id::registry, Op::global).u(2).s("wl_compositor").u(4)
        + Message(Id::registry, Op::global).u(3).s("xdg_wm_base").u(1)
        + Message(Id::registry, Op::global).u(4).s("wl_output").u(2));
    tap.pump();
    pair.client->send(Message(Id::registry, Op::bind).u(1).s("wl_shm").u(1).u(Id::shm)
        + Message(Id::registry, Op::bind).u(2).s("wl_compositor").u(4).u(Id::compositor)
        + Message(Id::registry, Op::bind).u(3).s("xdg_wm_base").u(1).u(Id::wmBase)
        + Message(Id::registry, Op::bind).u(4).s("wl_output").u(2).u(Id::output)
        + Message(Id::compositor, Op::createSurface).u(Id::surface)
        + Message(Id::wmBase, Op::getXdgSurface).u(Id::xdgSurface).u(Id::surface)
        + Message(Id::xdgSurface, Op::getToplevel).u(Id::toplevel)
        + Message(Id::toplevel, Op::setAppId).s(appId)
        + Message(Id::toplevel, Op::setFullscreen).u(Id::output));
    tap.pump();
    pair.compositor->send(Message(Id::output, Op::geometry)
                              .i(0)
                              .i(0)
                              .i(300)
                              .i(200)
                              .i(0)
                              .s("make")
                              .s("model")
                              .i(transform)
        + Message(Id::output, Op::mode).u(1).i(mode.width()).i(mode.height()).i(60000)
        + Message(Id::output, Op::outputScale).i(scale) + Message(Id::output, Op::outputDone)
        + Message(Id::toplevel, Op::configure)
              .i(configured.width())
              .i(configured.height())
              .a(words({fullscreenState}))
        + Message(Id::xdgSurface, Op::configure).u(41));
    tap.pump();
    pair.client->send(Message(Id::xdgSurface, Op::ackConfigure).u(41));
    tap.pump();
}

// A started tap with one client through it, set up as the program sets itself up on an output of
// `size`: where most cases start.
struct SetUp
{
    Tap tap;
    Tap::Pair pair;
    const QSize size {160, 120};

    bool start()
    {
        if (!tap.start())
            return false;
        pair = tap.connect();
        if (!pair.client || !pair.compositor)
            return false;
        standardClient(tap, pair, size, 1, size);
        return true;
    }
};

// Commits `image` in a new pool and buffer: the pool of `poolSize` bytes, resized to `grownSize`
// where that is larger, the buffer `offset` bytes in with rows `stride` apart, at `scale`, with
// a frame callback `callback`. The ids from `next` on.
inline void commitFrame(Tap &tap, Tap::Pair &pair, const QImage &image, quint32 format,
    quint32 &next, int scale = 1, int stride = -1, int offset = 0, qint64 poolSize = -1,
    qint64 grownSize = -1, quint32 *callback = nullptr)
{
    if (stride < 0)
        stride = image.width() * 4;
    const QByteArray pixels = rows(image, stride);
    const qint64 size = poolSize > 0 ? poolSize : offset + pixels.size();
    const int fd = memoryFile(qMax(size, grownSize), pixels, offset);
    const quint32 pool = next++;
    const quint32 buffer = next++;
    const quint32 frame = next++;
    if (callback)
        *callback = frame;
    QByteArray messages = Message(Id::shm, Op::createPool).u(pool).i(int(size));
    if (grownSize > size)
        messages += Message(pool, Op::resize).i(int(grownSize));
    messages += Message(pool, Op::createBuffer)
                    .u(buffer)
                    .i(offset)
                    .i(image.width())
                    .i(image.height())
                    .i(stride)
                    .u(format);
    if (scale != 1)
        messages += Message(Id::surface, Op::setBufferScale).i(scale);
    messages += Message(Id::surface, Op::frame).u(frame)
        + Message(Id::surface, Op::attach).u(buffer).i(0).i(0)
        + Message(Id::surface, Op::damageBuffer).i(0).i(0).i(image.width()).i(image.height())
        + Message(Id::surface, Op::commit);
    pair.client->send(messages, {fd});
    ::close(fd);
    tap.pump();
}

} // namespace WaylandKit

#endif // WAYLANDKIT_H

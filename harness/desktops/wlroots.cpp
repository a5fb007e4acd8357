/*
 * Runs a wlroots compositor headless under an unprivileged account and reaches it from outside as
 * its clients do. The steps build on each other: makeRuntime() creates the directory that
 * startAsUser() hands the compositor, hasSocket() finds the socket there and records it as the
 * Wayland display, and waitForXWayland() reads the X display that the compositor's own session
 * wrote to a file. Screenshots, the client list and the Alt+F4 close all rely on those recorded
 * displays. Clients are identified by joining two kernel views: socket inodes from a netlink dump
 * and the descriptors under /proc.
 */
#include "desktops/wlroots.h"
#include "base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

// After the toolkit's headers: X11's define Bool and Status.
#include "base/x11window.h"

#include <X11/Xlib.h>

#include <algorithm>

#include <grp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const userName = "nobody";
const char *const groupName = "nogroup";

// The inodes of the sockets connected to the Unix socket bound at `path`, from the kernel's
// socket diagnostics (what `ss -x` shows): each client's end of a connection the listener took.
QSet<quint64> peersOf(const QByteArray &path, bool *ok)
{
    QSet<quint64> peers;
    *ok = false;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return peers;
    // Header and request must be contiguous, as the kernel reads them as one message; the
    // initializer zeroes the fields not set below.
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0U;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    // A failed or short send skips the loop, so *ok stays false.
    bool done = ::send(fd, &ask, sizeof ask, 0) != ssize_t(sizeof ask);
    alignas(nlmsghdr) char buffer[32768];
    // A dump spans several datagrams, each holding several messages, so reading goes on until the
    // kernel sends its end marker.
    while (!done) {
        ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length <= 0)
            break;
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            // Only NLMSG_DONE proves the dump complete. After an error message or a failed recv()
            // the peers gathered so far are still returned, with *ok false.
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                *ok = header->nlmsg_type == NLMSG_DONE;
                done = true;
                break;
            }
            auto *message = static_cast<unix_diag_msg *>(NLMSG_DATA(header));
            // What is left for attributes once both fixed parts are taken off: 16 bytes of netlink
            // header and 16 of unix_diag_msg, so a message of 60 bytes has 28 bytes of them.
            int left = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            QByteArray name;
            quint64 peer = 0;
            for (auto *attribute = reinterpret_cast<rtattr *>(message + 1); RTA_OK(attribute, left);
                 attribute = RTA_NEXT(attribute, left)) {
                if (attribute->rta_type == UNIX_DIAG_NAME)
                    name = QByteArray(static_cast<const char *>(RTA_DATA(attribute)),
                        int(RTA_PAYLOAD(attribute)));
                else if (attribute->rta_type == UNIX_DIAG_PEER)
                    peer = *static_cast<const quint32 *>(RTA_DATA(attribute));
            }
            // A path bound with its terminating NUL is dumped with it.
            while (name.endsWith('\0'))
                name.chop(1);
            // An accepted socket carries its listener's path, so this matches the compositor's end
            // of each connection, and its peer is the client's end. The listener has the same name
            // but no peer, which leaves peer at 0 and keeps it out.
            if (peer && name == path)
                peers.insert(peer);
        }
    }
    ::close(fd);
    return peers;
}

// The processes holding any of the sockets `inodes`.
QList<qint64> holdersOf(const QSet<quint64> &inodes)
{
    QList<qint64> pids;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &process : processes) {
        bool number = false;
        const qint64 pid = process.toLongLong(&number);
        // /proc also lists directories such as "sys" and "."; just the numeric names are
        // processes.
        if (!number)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        // QDir::System is needed because a descriptor link to a socket leads to no regular file. A
        // directory that cannot be read lists as empty, so its process is passed over without an
        // error.
        const QStringList entries = QDir(fds).entryList(QDir::Files | QDir::System);
        for (const QString &entry : entries) {
            // "socket:[INODE]", which symLinkTarget() makes a path in the directory.
            const QString name
                = QFileInfo(QFile::symLinkTarget(fds + QLatin1Char('/') + entry)).fileName();
            // For "socket:[4711]", mid(8) gives "4711]" and chopped(1) gives "4711".
            if (name.startsWith(QLatin1String("socket:["))
                && inodes.contains(name.mid(8).chopped(1).toULongLong())) {
                pids.append(pid);
                // One match is enough: a process with several connections is listed once.
                break;
            }
        }
    }
    return pids;
}

// Whether process `pid` has `variable` (NAME=VALUE) in its environment.
bool hasInEnvironment(qint64 pid, const QByteArray &variable)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    // Entries are separated by NUL and compared whole, so a longer value with the same beginning
    // does not match. An unreadable environment counts as not having the variable.
    return environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(variable);
}

// Only root has to run it as another user; anyone else runs it as themselves.
bool asRoot()
{
    return ::geteuid() == 0;
}

} // namespace

// Builds the arguments for setpriv, not a whole command. Both branches end in the program and its
// arguments, so callers need not know whether the user changes.
QStringList WlrootsCompositor::asUser(const QString &program, const QStringList &arguments) const
{
    if (!asRoot())
        return QStringList {QStringLiteral("--pdeathsig=keep"), program} + arguments;
    return QStringList {QStringLiteral("--reuid=") + QLatin1String(userName),
               QStringLiteral("--regid=") + QLatin1String(groupName),
               QStringLiteral("--clear-groups"),
               // The kernel clears a parent-death signal when the user changes; keep the stage's.
               QStringLiteral("--pdeathsig=keep"), program}
    + arguments;
}

QString WlrootsCompositor::runtime() const
{
    // For wayfire this is "wayfire-runtime" in the stage's directory.
    return directory() + QLatin1Char('/') + desktop().program + QStringLiteral("-runtime");
}

bool WlrootsCompositor::makeRuntime()
{
    const QByteArray runtimeName = QFile::encodeName(runtime());
    if (!asRoot()) {
        // mkdir() fails on an existing directory, so this can succeed just once per stage
        // directory.
        if (::mkdir(runtimeName.constData(), 0700) != 0)
            return fail(QStringLiteral("cannot make %1").arg(runtime()));
        return true;
    }
    // Looked up before anything is touched, so a missing account fails with no directory made and
    // no mode changed.
    const passwd *owner = ::getpwnam(userName);
    const group *ownerGroup = ::getgrnam(groupName);
    if (!owner || !ownerGroup)
        return fail(QStringLiteral("no user %1 or group %2 to run %3 as")
                        .arg(QLatin1String(userName), QLatin1String(groupName),
                            QLatin1String(desktop().program)));
    // The user reaches its files through the stage's directory, which it cannot list.
    if (::chmod(QFile::encodeName(directory()).constData(), 0711) != 0
        || ::mkdir(runtimeName.constData(), 0700) != 0
        || ::chown(runtimeName.constData(), owner->pw_uid, ownerGroup->gr_gid) != 0)
        return fail(QStringLiteral("cannot make %1 for %2's user")
                        .arg(runtime(), QLatin1String(desktop().program)));
    return true;
}

// `arguments` starts with the program and must not be empty. True means the service was started,
// not that the compositor is ready; hasSocket() tells that.
bool WlrootsCompositor::startAsUser(const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = stageEnvironment();
    // Besides holding the socket, this value marks what the compositor starts itself: clientPids()
    // leaves out processes that have it in their environment.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("HOME"), runtime());
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    // Inserted last, so a caller's values replace the defaults above, WLR_RENDERER for instance.
    env.insert(extra);
    // setpriv execs the compositor.
    return startService(QStringLiteral("setpriv"), asUser(arguments.first(), arguments.mid(1)), env)
        != nullptr;
}

// The redirection needs a shell, so a configuration that runs commands directly has to wrap this
// in sh -c. It must be run by the compositor, whose children get the DISPLAY wanted here.
QString WlrootsCompositor::writeDisplay() const
{
    return QStringLiteral("printenv DISPLAY > ") + displayFile();
}

bool WlrootsCompositor::hasSocket()
{
    // The single "?" accepts "wayland-1" but not its "wayland-1.lock"; QDir::System is what makes
    // sockets appear in the listing.
    const QStringList sockets
        = QDir(runtime()).entryList({QStringLiteral("wayland-?")}, QDir::System | QDir::Hidden);
    if (sockets.isEmpty())
        return false;
    // The full path lets clients connect with a runtime directory of their own, and clientPids()
    // compares it with the path the kernel reports.
    setWaylandDisplay(runtime() + QLatin1Char('/') + sockets.first());
    return true;
}

bool WlrootsCompositor::waitForXWayland()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), stageEnvironment().value(QStringLiteral("PATH")));
    bool allowed = false;
    return waitFor([&] {
        setXDisplay(QString::fromLocal8Bit(readFile(displayFile())).trimmed());
        if (xDisplay().isEmpty())
            return false;
        // The compositor's user runs xhost to admit the user this process runs as,
        // "+si:localuser:root" for root. A failed attempt is repeated at the next poll, a
        // successful one is not. The window manager is looked for only afterwards, since that
        // needs a connection to the display.
        if (!allowed) {
            env.insert(QStringLiteral("DISPLAY"), xDisplay());
            QProcess xhost;
            xhost.setProcessEnvironment(env);
            const passwd *self = ::getpwuid(::geteuid());
            xhost.start(QStringLiteral("setpriv"),
                asUser(QStringLiteral("xhost"),
                    {QStringLiteral("+si:localuser:")
                        + QLatin1String(self ? self->pw_name : "root")}));
            xhost.waitForFinished(5000);
            allowed = xhost.exitStatus() == QProcess::NormalExit && xhost.exitCode() == 0;
        }
        return allowed && hasWindowManager(xDisplay());
    }) || startFailed(QStringLiteral("no XWayland display, access or window manager"));
}

// As raw PPM: no compression to spend time on.
QImage WlrootsCompositor::screenshot()
{
    const QByteArray ppm = run(QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")}, clientEnvironment());
    QImage image = QImage::fromData(ppm, "PPM");
    // Null output gives a null image with no message from here; only bytes that do not decode are
    // reported.
    if (image.isNull() && !ppm.isNull())
        fail(QStringLiteral("grim gave %1 bytes, not an image").arg(ppm.size()));
    return image;
}

QList<qint64> WlrootsCompositor::clientPids()
{
    bool ok = false;
    const QSet<quint64> peers = peersOf(QFile::encodeName(waylandDisplay()), &ok);
    // Reported, but not the end: the peers found before the failure are still resolved.
    if (!ok)
        fail(QStringLiteral("the kernel's socket diagnostics did not answer"));
    // Less what the compositor started itself, its session's helpers: they have its runtime
    // directory (double-forked, they may have left it for another parent).
    QList<qint64> pids = holdersOf(peers);
    const QByteArray own = "XDG_RUNTIME_DIR=" + QFile::encodeName(runtime());
    pids.erase(std::remove_if(pids.begin(), pids.end(),
                   [&own](qint64 pid) { return hasInEnvironment(pid, own); }),
        pids.end());
    return pids;
}

// Returns -1 if the display cannot be opened, leaving *title as the caller set it.
qint64 WlrootsCompositor::focusedXPid(QString *title)
{
    Display *x = XOpenDisplay(qPrintable(xDisplay()));
    if (!x)
        return -1;
    // The active window may vanish between two requests, and Xlib's default handler ends the
    // process on such an error.
    const IgnoreXErrors ignore;
    const Window active
        = windowOf(windowProperty(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    const QByteArray pid = windowProperty(x, active, "_NET_WM_PID", XA_CARDINAL);
    *title = QString::fromUtf8(
        windowProperty(x, active, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False)));
    XCloseDisplay(x);
    // Xlib hands out 32-bit properties as an array of long, so one pid takes sizeof(long) bytes, 8
    // on 64-bit Linux. A missing property has another size and gives -1.
    return pid.size() == sizeof(long) ? *reinterpret_cast<const long *>(pid.constData()) : -1;
}

bool WlrootsCompositor::onHeadlessOutput()
{
    const QSize headless = desktop().outputSize;
    return outputSize() == headless
        || fail(QStringLiteral("%1's one output is %2x%3")
                    .arg(QLatin1String(desktop().program))
                    .arg(headless.width())
                    .arg(headless.height()));
}

// Title and pid are collected before the keys are pressed, while the window still exists. The
// result names the window that was asked to close; nothing here waits for it to go.
QStringList WlrootsCompositor::closeWithAltF4()
{
    const QProcessEnvironment env = clientEnvironment();
    // "APP_ID: TITLE", one line a window.
    const QStringList listed = QString::fromUtf8(
        run(QStringLiteral("wlrctl"), {QStringLiteral("toplevel"), QStringLiteral("list")}, env))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (listed.size() != 1) {
        fail(QStringLiteral("%1 shows %2 windows, not the one to close: %3")
                 .arg(QLatin1String(desktop().program))
                 .arg(listed.size())
                 .arg(listed.join(QStringLiteral("; "))));
        return {};
    }
    // The binding closes the focused window: it must be that one, full screen.
    if (run(QStringLiteral("wlrctl"),
            {QStringLiteral("toplevel"), QStringLiteral("find"), QStringLiteral("state:active"),
                QStringLiteral("state:fullscreen")},
            env)
            .isNull())
        return {};
    // Cuts at the first ": " only, so "app: a: b" gives the title "a: b".
    QString title = listed.first().section(QStringLiteral(": "), 1);
    qint64 pid = -1;
    if (onXWayland()) {
        // On XWayland the X server is the compositor's client, so the program's pid has to come
        // from its X window.
        pid = focusedXPid(&title);
    } else {
        const QList<qint64> pids = clientPids();
        // With no single candidate the pid stays -1 and the close still goes ahead.
        if (pids.size() == 1)
            pid = pids.first();
        else
            note(
                QStringLiteral("the compositor's clients, not one: %1 processes").arg(pids.size()));
    }
    // The same form as westonclose logs, such as "Wayland window 'Player' of pid 812".
    const QString what
        = QStringLiteral("%1 window '%2' of pid %3")
              .arg(onXWayland() ? QStringLiteral("XWayland") : QStringLiteral("Wayland"), title)
              .arg(pid);
    // -M holds Alt down while -k types F4, and -m releases it again.
    const QStringList keys {QStringLiteral("-M"), QStringLiteral("alt"), QStringLiteral("-k"),
        QStringLiteral("F4"), QStringLiteral("-m"), QStringLiteral("alt")};
    if (run(QStringLiteral("wtype"), keys, env).isNull())
        return {};
    note(QStringLiteral("closed %1 with wtype %2").arg(what, keys.join(QLatin1Char(' '))));
    return {what};
}

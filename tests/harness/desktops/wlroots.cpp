/*
 * Starts a wlroots compositor through setpriv, as an unprivileged user when the harness is root,
 * and finds the displays it opens. makeRuntime() has to succeed before startAsUser(), which only
 * passes the directory's path on in the environment. After the start, hasSocket() looks in that
 * directory for the Wayland socket, and waitForXWayland() polls the file that writeDisplay()'s
 * command fills. Screenshots come from grim, run as a client of the compositor.
 */
#include "base/files.h"
#include "desktops/wlroots.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const userName = "nobody";
const char *const groupName = "nogroup";

// Only root has to run it as another user; anyone else runs it as themselves.
bool asRoot()
{
    return ::geteuid() == 0;
}

} // namespace

QStringList WlrootsCompositor::asUser(const QString &program, const QStringList &arguments) const
{
    if (!asRoot())
        return QStringList {QStringLiteral("--pdeathsig=keep"), program} + arguments;
    // For root, sway with the argument -d becomes --reuid=nobody --regid=nogroup --clear-groups
    // --pdeathsig=keep sway -d.
    return QStringList {QStringLiteral("--reuid=") + QLatin1String(userName),
               QStringLiteral("--regid=") + QLatin1String(groupName),
               QStringLiteral("--clear-groups"),
               // The kernel clears a parent-death signal when the user changes; keep the stage's.
               QStringLiteral("--pdeathsig=keep"), program}
    + arguments;
}

QString WlrootsCompositor::runtime() const
{
    return directory() + QLatin1Char('/') + desktop().program + QStringLiteral("-runtime");
}

bool WlrootsCompositor::makeRuntime()
{
    const QByteArray runtimeName = QFile::encodeName(runtime());
    if (!asRoot()) {
        // mkdir fails on a directory that already exists, so this succeeds only once for each
        // stage directory and program.
        if (::mkdir(runtimeName.constData(), 0700) != 0)
            return fail(QStringLiteral("cannot make %1").arg(runtime()));
        return true;
    }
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

// The first entry of arguments is the program itself, so the list must not be empty.
bool WlrootsCompositor::startAsUser(const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcessEnvironment env = stageEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    env.insert(QStringLiteral("HOME"), runtime());
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    // Inserted last, so a caller's value replaces any set above.
    env.insert(extra);
    // setpriv execs the compositor.
    return startService(QStringLiteral("setpriv"), asUser(arguments.first(), arguments.mid(1)), env)
        != nullptr;
}

QString WlrootsCompositor::writeDisplay() const
{
    // The redirection needs a shell, run with the compositor's DISPLAY in its environment.
    return QStringLiteral("printenv DISPLAY > ") + displayFile();
}

bool WlrootsCompositor::hasSocket()
{
    // The single-character wildcard matches wayland-0 but not wayland-0.lock, and QDir::System is
    // needed because a socket is not a regular file.
    const QStringList sockets
        = QDir(runtime()).entryList({QStringLiteral("wayland-?")}, QDir::System | QDir::Hidden);
    if (sockets.isEmpty())
        return false;
    setWaylandDisplay(runtime() + QLatin1Char('/') + sockets.first());
    return true;
}

bool WlrootsCompositor::waitForXWayland()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), stageEnvironment().value(QStringLiteral("PATH")));
    // Lives outside the polled lambda, so once access is granted later polls skip xhost.
    bool allowed = false;
    return waitFor([&] {
        // A file that is still missing or empty gives an empty display, which means another poll.
        setXDisplay(QString::fromLocal8Bit(readFile(displayFile())).trimmed());
        if (xDisplay().isEmpty())
            return false;
        if (!allowed) {
            env.insert(QStringLiteral("DISPLAY"), xDisplay());
            QProcess xhost;
            xhost.setProcessEnvironment(env);
            // xhost runs as the compositor's user but names the harness's own user, who is the one
            // to be let in.
            const passwd *self = ::getpwuid(::geteuid());
            xhost.start(QStringLiteral("setpriv"),
                asUser(QStringLiteral("xhost"),
                    {QStringLiteral("+si:localuser:")
                        + QLatin1String(self ? self->pw_name : "root")}));
            xhost.waitForFinished(5000);
            allowed = xhost.exitStatus() == QProcess::NormalExit && xhost.exitCode() == 0;
        }
        // Asked only after access is granted, since the check has to reach the X server itself.
        return allowed && hasWindowManager(xDisplay());
    }) || startFailed(QStringLiteral("no XWayland display, access or window manager"));
}

// As raw PPM: no compression to spend time on.
QImage WlrootsCompositor::screenshot()
{
    const QByteArray ppm = run(QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")}, clientEnvironment());
    QImage image = QImage::fromData(ppm, "PPM");
    // Null output adds no message here; output that is there but does not decode is reported with
    // its size.
    if (image.isNull() && !ppm.isNull())
        fail(QStringLiteral("grim gave %1 bytes, not an image").arg(ppm.size()));
    return image;
}

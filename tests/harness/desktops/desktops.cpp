/*
 * Builds the constant rows for the X11 window managers and works out whether the running release
 * packages a desktop. Each row comes from a lambda run once at start-up: it takes Desktop's
 * defaults, sets key, program and name through windowManager(), then changes only what differs.
 * windowManagers() hands out pointers to these rows, and onRunningRelease() looks for
 * runningRelease()'s answer in a row's own list.
 */
#include "desktops/desktops.h"

#include <QFile>

namespace {

Desktop windowManager(const char *key, const char *program, const char *name)
{
    Desktop desktop;
    desktop.key = key;
    desktop.program = program;
    desktop.name = name;
    return desktop;
}

} // namespace

// Each as its session starts it, less the session manager.
const Desktop Desktops::openbox = [] {
    Desktop d = windowManager("openbox", "openbox", "Openbox");
    d.arguments = QStringList {QStringLiteral("--sm-disable")};
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire, SoundServer::PipeWireAt44100};
    return d;
}();

// It keeps its settings in xfconf, on the session bus.
const Desktop Desktops::xfwm4 = [] {
    Desktop d = windowManager("xfwm4", "xfwm4", "Xfwm4");
    d.arguments = QStringList {QStringLiteral("--sm-client-disable")};
    d.currentDesktop = "XFCE";
    d.composites = true;
    d.sessionBus = true;
    d.sounds = {SoundServer::PulseAudio, SoundServer::PipeWire};
    return d;
}();

// With a configuration of its own, which has no bar and none of the default's first-run wizard.
const Desktop Desktops::i3 = [] {
    Desktop d = windowManager("i3", "i3", "i3");
    d.arguments = QStringList {QStringLiteral("-c"), QStringLiteral("{config}")};
    d.config = "font pango:monospace 8\n";
    d.currentDesktop = "i3";
    d.close = CloseAction::I3Kill;
    return d;
}();

const Desktop Desktops::kwinX11 = [] {
    Desktop d = windowManager("kwin", "kwin_x11", "KWin");
    d.currentDesktop = "KDE";
    // Sets composites, lateFrames and settleTime together, so a row that wants another value for
    // one of them must assign it after this call.
    compositesInSoftware(&d);
    return d;
}();

const Desktop Desktops::mutter = [] {
    Desktop d = windowManager("mutter", "mutter", "Mutter");
    d.arguments = QStringList {QStringLiteral("--x11")};
    compositesInSoftware(&d);
    return d;
}();

// It asks the login manager on the system bus about its seat.
const Desktop Desktops::gnomeShellX11 = [] {
    Desktop d = windowManager("gnome-shell", "gnome-shell", "GNOME Shell");
    d.arguments = QStringList {QStringLiteral("--x11")};
    d.currentDesktop = "GNOME";
    compositesInSoftware(&d);
    d.sessionBus = true;
    d.systemBus = true;
    d.unprivileged = true;
    d.overview = true;
    return d;
}();

const QVector<const Desktop *> &Desktops::windowManagers()
{
    // Built on the first call and kept, so the returned reference stays valid; a new row is handed
    // out only once it is listed here.
    static const QVector<const Desktop *> all {
        &openbox, &xfwm4, &i3, &kwinX11, &mutter, &gnomeShellX11};
    return all;
}

QString Desktops::runningRelease()
{
    // A value given here is returned untrimmed and the file is not read; an empty one counts as
    // unset.
    QString given = qEnvironmentVariable("REDPULSE_RELEASE");
    if (!given.isEmpty())
        return given;
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The prefix is 17 characters long: VERSION_CODENAME="trixie" leaves "trixie" with its
        // quotes, which are then removed.
        if (line.startsWith("VERSION_CODENAME="))
            return QString::fromLatin1(line.mid(17)).remove(QLatin1Char('"')).trimmed();
    }
    return QString();
}

bool Desktop::onRunningRelease() const
{
    const QString release = Desktops::runningRelease();
    return release.isEmpty() || releases.contains(release);
}

/*
 * Holds the desktops table in two halves, X11 window managers and Wayland compositors, and answers
 * lookups from it. Registrar objects fill it while static objects are initialized, each half
 * staying sorted by place. rows() then crosses the desktops with sessions and sound servers; it
 * does not filter by release, which onRunningRelease() answers separately.
 */
#include "desktops/desktops.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The window managers' half of the table, and the compositors'.
QVector<const Desktop *> &table(bool compositors)
{
    // Local to the function, so it exists at the first Registrar's call, whichever source file's
    // static objects are initialized first.
    static std::array<QVector<const Desktop *>, 2> tables;
    return tables.at(compositors ? 1 : 0);
}

const Desktop *find(const QVector<const Desktop *> &desktops, const char *key)
{
    // Compares the text, so `key` must not be null. A key is unique only within its half:
    // "gnome-shell" is in both.
    const auto *const it = std::find_if(desktops.begin(), desktops.end(),
        [key](const Desktop *desktop) { return std::strcmp(desktop->key, key) == 0; });
    return it == desktops.end() ? nullptr : *it;
}

} // namespace

Desktops::Registrar::Registrar(const Desktop &desktop)
{
    QVector<const Desktop *> &desktops = table(desktop.makeCompositor != nullptr);
    // Finds the first entry with a greater place: 4 goes before 5, and an equal place after those
    // already there. The table keeps the address, so the Desktop must outlive it.
    auto *const at = std::upper_bound(desktops.begin(), desktops.end(), desktop.place,
        [](int place, const Desktop *other) { return place < other->place; });
    desktops.insert(at, &desktop);
}

const QVector<const Desktop *> &Desktops::windowManagers()
{
    return table(false);
}

const QVector<const Desktop *> &Desktops::compositors()
{
    return table(true);
}

const Desktop *Desktops::windowManager(const char *key)
{
    return find(windowManagers(), key);
}

const Desktop *Desktops::compositor(const char *key)
{
    return find(compositors(), key);
}

QString Desktops::runningRelease()
{
    QString given = qEnvironmentVariable("REDPULSE_RELEASE");
    if (!given.isEmpty())
        return given;
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n')) {
        // 17 is the length of the prefix: VERSION_CODENAME="trixie" gives trixie.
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

QVector<DesktopRow> Desktops::rows()
{
    QVector<DesktopRow> all;
    const auto add = [&](Session session, const Desktop *desktop, SoundServer sound) {
        // Indexed by Session's value, so the order must follow the enum's.
        const char *const sessions[] = {"x11", "wayland", "xwayland"};
        all.append({QStringLiteral("%1 %2 %3")
                        .arg(QLatin1String(sessions[int(session)]), QLatin1String(desktop->key),
                            QLatin1String(soundServerName(sound))),
            session, desktop, sound});
    };
    // The sound server is the outer loop here: all window managers on PulseAudio come first, then
    // those on PipeWire. Compositors below instead keep each desktop's rows together.
    for (const SoundServer sound :
        {SoundServer::PulseAudio, SoundServer::PipeWire, SoundServer::PipeWireAt44100}) {
        for (const Desktop *desktop : windowManagers()) {
            if (desktop->sounds.contains(sound))
                add(Session::X11, desktop, sound);
        }
    }
    for (const Desktop *desktop : compositors()) {
        for (const Session session : {Session::Wayland, Session::XWayland}) {
            if (session == Session::XWayland && !desktop->xwayland)
                continue;
            for (const SoundServer sound : desktop->sounds)
                add(session, desktop, sound);
        }
    }
    return all;
}

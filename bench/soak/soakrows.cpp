#include "soakrows.h"

#include "bounds.h"

QVector<Row> allRows()
{
    QVector<Row> rows;
    const auto add = [&](Session session, const Desktop *desktop) {
        if (!desktop->onRunningRelease())
            return;
        for (const SoundServer sound : desktop->sounds) {
            rows.append(
                {QStringLiteral("%1 %2 %3")
                        .arg(QLatin1String(session == Session::X11 ? "x11" : "wayland"),
                            QLatin1String(desktop->key), QLatin1String(soundServerName(sound))),
                    session, desktop, sound});
        }
    };
    add(Session::X11, &Desktops::openbox);
    add(Session::X11, Desktops::windowManager("xfwm4"));
    for (const Desktop *compositor : Desktops::compositors())
        add(Session::Wayland, compositor);
    return rows;
}

const Build realBuild {QStringLiteral("real"), QStringLiteral(REDPULSE_BIN), Bounds::limit};
const Build shortBuild {
    QStringLiteral("short"), QStringLiteral(REDPULSE_SHORT_BIN), REDPULSE_SHORT_LIMIT};

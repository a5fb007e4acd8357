/*
 * Picks from the desktops table the rows this machine can soak, and pairs each build's program
 * path with its limit in milliseconds.
 */
#include "soakrows.h"

#include "bounds.h"

QVector<DesktopRow> allRows()
{
    const Desktop *const xfwm4 = Desktops::windowManager("xfwm4");
    QVector<DesktopRow> rows;
    for (const DesktopRow &row : Desktops::rows()) {
        if (!row.desktop->onRunningRelease())
            continue;
        // Desktops are matched by address, so xfwm4 is looked up once, before the loop.
        if (row.session == Session::Wayland
            || (row.session == Session::X11
                && (row.desktop == &Desktops::openbox || row.desktop == xfwm4)))
            rows.append(row);
    }
    return rows;
}

const Build realBuild {QStringLiteral("real"), QStringLiteral(REDPULSE_BIN), Bounds::limit};
const Build shortBuild {
    QStringLiteral("short"), QStringLiteral(REDPULSE_SHORT_BIN), REDPULSE_SHORT_LIMIT};

#ifndef SOAK_ROWS_H
#define SOAK_ROWS_H

// What the soak runs: its rows, each a desktop, session and sound server named as the desktops
// suite names its rows, and the program's builds.
#include "desktops/desktops.h"

#include <QString>
#include <QVector>

// openbox and a compositing window manager on X11, every compositor natively on Wayland, each with
// the sound servers the harness runs it with.
QVector<DesktopRow> allRows();

// The program with its limit: as built, or the short build.
struct Build
{
    QString name;
    QString program;
    qint64 limit;
};

extern const Build realBuild;
extern const Build shortBuild;

#endif // SOAK_ROWS_H

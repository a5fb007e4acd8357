#ifndef WATCHEDFRAMES_H
#define WATCHEDFRAMES_H

// What a watched run's watchers saw, to its end (stage/watchedrun.h takes it): the run's result;
// on X11 and XWayland the probe's screenshots, the frames that reached the screen and when the
// window appeared; natively on Wayland the tap's account of the program's commits; and where the
// frames were watched off the screen, the screen's own screenshots or the compositor's reports of
// the window. A value: checks/watched.h judges it.
#include "records/runresult.h"
#include "records/shot.h"
#include "records/tapaccount.h"

#include <QPair>
#include <QString>
#include <QVector>

struct WatchedFrames
{
    RunResult run;
    bool byTap = false; // natively on Wayland: the tap's commits, not the probe's screenshots
    bool ownWindow = false; // the probe watched the program's own window, not the screen
    QVector<Shot> shots;
    FrameGaps gaps;
    qint64 appearedAt = -1;
    Tap::Client commits;
    QVector<Shot> covers;
    QVector<QPair<bool, QString>> reports; // covered the output, and what the compositor said
};

#endif // WATCHEDFRAMES_H

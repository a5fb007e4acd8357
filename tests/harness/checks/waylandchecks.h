#ifndef WAYLANDCHECKS_H
#define WAYLANDCHECKS_H

// What the suites ask of a Wayland desktop where its compositor takes no screenshots.
#include "checks/run.h"
#include "stage/waylandstage.h"

#include <QtTest>

// Waits until the compositor reports a window of the program covering its output, while the
// program runs, for at most 10 s; `reported` gets what it reported, or why not.
inline bool waitForCover(WaylandStage &stage, const ProgramRun &run, QString *reported)
{
    return QTest::qWaitFor(
               [&] { return run.ended() || stage.coversOutput(run.pid(), reported); }, 10000)
        && !run.ended();
}

#endif // WAYLANDCHECKS_H

#ifndef FIXTURE_H
#define FIXTURE_H

// A case's stage in one call, for the suites: made from its setup, started, and kept when the case
// fails, however it returns.
#include "stage/setup.h"
#include "stage/stage.h"
#include "stage/waylandstage.h"

#include <QtTest>

#include <memory>

namespace Test {

// Keeps a stage's directory (its logs, screenshots and recording) when the test that owns it has
// failed, then stops it.
struct KeepIfFailed
{
    template<typename S> void operator()(S *stage) const
    {
        if (QTest::currentTestFailed())
            stage->keepDirectory();
        delete stage;
    }
};
template<typename S> using StagePtr = std::unique_ptr<S, KeepIfFailed>;

// The stage for `setup`, started: isStarted() says whether it did, errorString() why not.
inline StagePtr<Stage> startStage(const StageSetup &setup)
{
    StagePtr<Stage> stage(makeStage(setup).release());
    stage->start();
    return stage;
}

// The same for a compositor's setup, as the Wayland stage it is.
inline StagePtr<WaylandStage> startWaylandStage(const StageSetup &setup)
{
    StagePtr<WaylandStage> stage(new WaylandStage(setup));
    stage->start();
    return stage;
}

} // namespace Test

#endif // FIXTURE_H

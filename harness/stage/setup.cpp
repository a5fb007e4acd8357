/*
 * Picks the stage's class by its session: a WaylandStage for all but X11.
 */
#include "stage/setup.h"

#include "stage/stage.h"
#include "stage/waylandstage.h"

std::unique_ptr<Stage> makeStage(const StageSetup &setup)
{
    if (setup.onWayland())
        return std::make_unique<WaylandStage>(setup);
    return std::make_unique<Stage>(setup);
}

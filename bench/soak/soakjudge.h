#ifndef SOAK_JUDGE_H
#define SOAK_JUDGE_H

// How a run ended, against what its end should have been: status 0 at the limit or on a close,
// 1 when the X server died, within Bounds::teardown of the close or kill, and of the limit: timed
// from the first frame reaching the screen on X11, from the window first seen on Wayland, then
// within a frame gap more, as the suites judge a run whose frames they cannot see; where neither
// is known, only past the limit from launch. What follows a compositor's death natively on
// Wayland is recorded as it is ("observed").
#include "soakrecord.h"

Verdict judge(const RunRecord &run);

#endif // SOAK_JUDGE_H

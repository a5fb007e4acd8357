#ifndef SOAK_RECORD_H
#define SOAK_RECORD_H

// What the soak passes on of each run: what happened (RunRecord, from soakrun.cpp), what the judge
// made of it (Verdict, from soakjudge.cpp), and the two as the run's line, the one the workers
// print and the soak keeps (soak-*.jsonl).
#include "records/shot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// How a run is planned to end. The closes and the kill come at a time after the window was
// first seen drawn, spread over the run: within 50 ms of that, while the sound plays, after it,
// and in the last 100 ms before the limit.
enum class Kind { Limit, Close, ServerKilled };
enum class Phase { FirstFrame, Sound, AfterSound, LastBeforeLimit };

// One run, as it happened: times in ms on the stage's clock, -1 where there was none.
struct RunRecord
{
    QString row;
    bool x11 = true; // on an X server, not natively on Wayland
    QString build;
    qint64 limit = 0; // the build's
    QString stage; // its directory
    bool started = false;
    QString startError; // why it did not start
    Kind planned = Kind::Limit;
    Phase phase = Phase::FirstFrame; // of a planned close or kill
    qint64 clockStart = -1; // when the program's clock starts after launch, as estimated then
    qint64 launchedAt = -1;
    qint64 actedAt = -1; // when the close was asked or the server killed
    // Why a planned close or kill was not done: "ended first", "no window to act on".
    QString missed;
    qint64 seenAt = -1; // the window first seen drawn on Wayland
    bool framesCounted = false; // on X11, the probe's count of the frames ended
    FrameGaps frames;
    bool ended = false; // before the wait for it gave up on it as hung
    qint64 endedAt = -1;
    qint64 took = -1;
    QString status; // "status N" or "signal N"
    bool exitedNormally = false;
    int exitCode = -1;
    QByteArray errors; // its standard error
    QString core; // a crashed or hung run's core, or why there is none
    QString coreFrames; // its threads' top frames
};

// What a run's end was judged.
struct Verdict
{
    // clean, late, crash, hang, other, observed, no display; not started
    QString outcome;
    QString kind; // how it ended: limit, close, x-server-killed, compositor-killed
    QString missed; // why the planned end was not the end, if it was not
    QString limitFrom; // what its limit is timed from: first frame, seen, launch
    qint64 firstFrame = -1; // after launch, where the limit is timed from it
    qint64 latency = -1; // from when the end was due to the exit
    std::optional<QString> note;
};

const char *phaseName(Phase phase);

// The run's line.
QJsonObject resultLine(const RunRecord &run, const Verdict &verdict);

#endif // SOAK_RECORD_H

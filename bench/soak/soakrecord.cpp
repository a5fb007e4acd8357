/*
 * Turns a run and its verdict into the flat JSON object that Report::add reads back by key. Keys
 * that do not apply are left out, and the report's defaults fill the gaps.
 */
#include "soakrecord.h"

const char *phaseName(Phase phase)
{
    switch (phase) {
    case Phase::FirstFrame:
        return "first-frame";
    case Phase::Sound:
        return "sound";
    case Phase::AfterSound:
        return "after-sound";
    case Phase::LastBeforeLimit:
        return "last-100ms";
    }
    return "";
}

QJsonObject resultLine(const RunRecord &run, const Verdict &verdict)
{
    QJsonObject line {
        {"row", run.row}, {"build", run.build}, {"stage", run.stage}, {"outcome", verdict.outcome}};
    if (verdict.note)
        line.insert("note", *verdict.note);
    // A run that never started has no times, kind or status, so its line ends here and the report
    // files it under kind "none".
    if (!run.started)
        return line;
    if (run.planned != Kind::Limit) {
        line.insert("planned",
            QStringLiteral("%1 %2").arg(
                run.planned == Kind::Close ? "close" : "kill", phaseName(run.phase)));
        // Counted from the program's own clock: launched at 1000, clock starting 200 later, acted
        // at 1500 gives 300. It is -1 when the planned act was not done.
        line.insert("acted", run.actedAt >= 0 ? run.actedAt - run.launchedAt - run.clockStart : -1);
    }
    if (!verdict.missed.isEmpty())
        line.insert("missed", verdict.missed);
    line.insert("seen", run.seenAt >= 0 ? run.seenAt - run.launchedAt : -1);
    line.insert("limitFrom", verdict.limitFrom);
    if (verdict.limitFrom == QLatin1String("first frame"))
        line.insert("firstFrame", verdict.firstFrame);
    line.insert("kind", verdict.kind);
    line.insert("took", run.took);
    line.insert("status", run.status);
    line.insert("latency", verdict.latency);
    // A crashed or hung run's core.
    if (!run.ended || !run.exitedNormally) {
        line.insert("core", run.core);
        line.insert("frames", run.coreFrames);
    }
    return line;
}

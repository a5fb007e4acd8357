#include "soakjudge.h"

#include "bounds.h"

#include <csignal>

Verdict judge(const RunRecord &run)
{
    Verdict verdict;
    if (!run.started) {
        verdict.outcome = QStringLiteral("not started");
        verdict.note = run.startError;
        return verdict;
    }
    // A close or kill that found the program already ending leaves a run ended by its limit.
    Kind kind = run.actedAt >= 0 ? run.planned : Kind::Limit;
    verdict.missed = run.missed;
    qint64 zero = run.seenAt;
    qint64 gap = Bounds::unseenFrameGap;
    verdict.limitFrom = run.seenAt >= 0 ? QStringLiteral("seen") : QStringLiteral("launch");
    if (run.framesCounted && run.frames.count > 1 && !run.frames.gaps.isEmpty()) {
        zero = run.frames.first;
        gap = 0;
        verdict.limitFrom = QStringLiteral("first frame");
        verdict.firstFrame = zero - run.launchedAt;
    }
    // The X server killed after the clock passed the limit, under a program already quitting.
    if (run.ended && kind == Kind::ServerKilled && run.x11 && zero >= 0
        && run.actedAt >= zero + run.limit && run.exitedNormally && run.exitCode == 0) {
        kind = Kind::Limit;
        verdict.missed = QStringLiteral("ended first");
    }
    const qint64 expected = kind != Kind::Limit ? run.actedAt
        : zero >= 0                             ? zero + run.limit
                                                : run.launchedAt + run.limit;
    verdict.kind = QLatin1String(kind == Kind::Limit ? "limit"
            : kind == Kind::Close                    ? "close"
            : run.x11                                ? "x-server-killed"
                                                     : "compositor-killed");
    const qint64 latency = run.endedAt - expected;
    verdict.latency = run.ended ? latency : -1;

    const bool crashed = !run.exitedNormally;
    if (!run.ended) {
        verdict.outcome = QStringLiteral("hang");
    } else if (crashed && kind == Kind::ServerKilled && run.exitCode == SIGABRT
        && run.errors.contains("no Qt platform plugin could be initialized")) {
        // Killed before the toolkit reached it, the X server or compositor leaves no display to
        // open: the toolkit's own abort, which the README documents.
        verdict.outcome = QStringLiteral("no display");
    } else if (crashed) {
        verdict.outcome = QStringLiteral("crash");
    } else if (kind == Kind::ServerKilled && !run.x11) {
        verdict.outcome = QStringLiteral("observed");
    } else if (run.exitCode != (kind == Kind::ServerKilled ? 1 : 0)
        || (kind == Kind::Limit && run.took < run.limit)) {
        verdict.outcome = QStringLiteral("other");
    } else {
        const qint64 allowed = kind == Kind::Limit ? Bounds::teardown + gap : Bounds::teardown;
        const bool timed = kind != Kind::Limit || zero >= 0;
        verdict.outcome
            = !timed || latency <= allowed ? QStringLiteral("clean") : QStringLiteral("late");
    }
    // What it said, where it ended otherwise than it should have.
    if (!run.ended || crashed || verdict.outcome == QLatin1String("other"))
        verdict.note = QString::fromLocal8Bit(run.errors.right(400));
    return verdict;
}

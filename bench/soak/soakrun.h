#ifndef SOAK_RUN_H
#define SOAK_RUN_H

// A worker of the soak: one stage at a time, on its rows in turn, reused for many runs, each run
// ended one of the ways its user's desktop can (by itself at its limit, closed through the
// desktop, or with the display server killed under it), recorded, judged, and printed as one
// line on standard output.
#include "soakrecord.h"
#include "soakrows.h"

#include <QString>
#include <QVector>

#include <memory>
#include <random>

class ProgramRun;
class Stage;
class WaylandStage;

class Worker
{
public:
    struct Plan
    {
        QVector<DesktopRow> rows;
        int endsPerRow = 10;
        qint64 until = -1; // on the stage's clock; -1: no time limit
        QString build = QStringLiteral("short"); // short, real or mixed
        double realShare = 0.05; // of a mixed soak's runs
        int stageRuns = 100; // runs on one stage before a fresh one
        quint64 seed = 1;
        QString ending = QStringLiteral("mixed"); // mixed, or only limit, close or kill
    };

    explicit Worker(const Plan &plan);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    int exec();

private:
    using Random = std::mt19937_64;

    bool timeLeft() const;
    bool startStage(const DesktopRow &row);
    bool stageAlive(const DesktopRow &row) const;
    const Build &pickBuild();
    RunRecord runOnce(const DesktopRow &row);
    qint64 waitUntilSeen(const ProgramRun &run);
    qint64 close(const ProgramRun &run);
    qint64 killServer(const DesktopRow &row);
    qint64 clockStart() const;
    void learn(const RunRecord &run, const Verdict &verdict);

    Plan m_plan;
    Random m_random;
    std::unique_ptr<Stage> m_stage;
    WaylandStage *m_wayland = nullptr;
    int m_stageRuns = 0;
    bool m_serverKilled = false; // the stage's display server, which the stage may not know yet
    // When the program's clock starts after launch, as the last runs on this row show it.
    QVector<qint64> m_starts;
};

#endif // SOAK_RUN_H

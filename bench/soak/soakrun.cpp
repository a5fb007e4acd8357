#include "soakrun.h"

#include "bounds.h"
#include "core.h"
#include "probe/probeclient.h"
#include "soakjudge.h"
#include "stage/programrun.h"
#include "stage/stage.h"
#include "stage/waylandstage.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

qint64 uniform(std::mt19937_64 &random, qint64 from, qint64 to)
{
    return std::uniform_int_distribution<qint64>(from, qMax(from, to))(random);
}

// When, after the window was first seen, a close or kill in `phase` comes: scaled with the limit
// in the short build, though the sound is not.
qint64 phaseOffset(Phase phase, const Build &build, std::mt19937_64 &random)
{
    const auto scaled = [&](qint64 ms) { return ms * build.limit / Bounds::limit; };
    switch (phase) {
    case Phase::FirstFrame:
        return uniform(random, 0, 50);
    case Phase::Sound:
        return uniform(random, scaled(500), scaled(12000));
    case Phase::AfterSound:
        return uniform(random, scaled(12800), build.limit - scaled(100));
    case Phase::LastBeforeLimit:
        return uniform(random, build.limit - scaled(100), build.limit);
    }
    return 0;
}

void emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

Worker::Worker(const Plan &plan)
    : m_plan(plan)
    , m_random(plan.seed)
{ }

Worker::~Worker() = default;

bool Worker::timeLeft() const
{
    return m_plan.until < 0 || monotonicNow() < m_plan.until;
}

// The stage of the suites' desktops table for `row`.
bool Worker::startStage(const DesktopRow &row)
{
    m_stage.reset();
    m_wayland = nullptr;
    m_stageRuns = 0;
    m_serverKilled = false;
    StageSetup setup = row.session == Session::X11 ? StageSetup()
                                                   : StageSetup::wayland(row.desktop, row.session);
    setup.desktop = row.desktop;
    setup.sound = row.sound;
    // weston 14's desktop shell may put the window below its panel; the table runs its kiosk.
    if (row.desktop == &Desktops::weston && Desktops::westonMajor() >= 14)
        setup.shell = Shell::Kiosk;
    m_stage = makeStage(setup);
    m_wayland = dynamic_cast<WaylandStage *>(m_stage.get());
    if (m_stage->start())
        return true;
    emitLine({{"row", row.name}, {"outcome", "stage"}, {"note", m_stage->errorString()}});
    m_stage.reset();
    m_wayland = nullptr;
    return false;
}

qint64 Worker::clockStart() const
{
    if (m_starts.size() < 3)
        return -1;
    QVector<qint64> starts = m_starts;
    std::sort(starts.begin(), starts.end());
    return qMax<qint64>(0, starts.at(starts.size() / 2));
}

bool Worker::stageAlive(const DesktopRow &row) const
{
    const QString server = row.session == Session::X11 ? QStringLiteral("xvfb")
                                                       : QString::fromLatin1(row.desktop->program);
    return m_stage && !m_serverKilled && m_stage->servicePid(server) > 0
        && (row.session != Session::X11
            || m_stage->servicePid(QString::fromLatin1(row.desktop->program)) > 0);
}

const Build &Worker::pickBuild()
{
    if (m_plan.build == QLatin1String("real"))
        return realBuild;
    if (m_plan.build == QLatin1String("short"))
        return shortBuild;
    return std::bernoulli_distribution(m_plan.realShare)(m_random) ? realBuild : shortBuild;
}

int Worker::exec()
{
    QVector<int> done(m_plan.rows.size(), 0);
    QVector<int> failures(m_plan.rows.size(), 0);
    for (int r = 0; timeLeft(); r = (r + 1) % m_plan.rows.size()) {
        if (std::all_of(done.begin(), done.end(), [&](int n) { return n >= m_plan.endsPerRow; }))
            break;
        const DesktopRow &row = m_plan.rows.at(r);
        if (done.at(r) >= m_plan.endsPerRow)
            continue;
        m_starts.clear();
        // A desktop that does not start five times running is given up.
        if (!startStage(row)) {
            if (++failures[r] >= 5)
                done[r] = m_plan.endsPerRow;
            QThread::sleep(1);
            continue;
        }
        failures[r] = 0;
        while (done.at(r) < m_plan.endsPerRow && timeLeft() && m_stageRuns < m_plan.stageRuns
            && stageAlive(row)) {
            const RunRecord run = runOnce(row);
            const Verdict verdict = judge(run);
            learn(run, verdict);
            emitLine(resultLine(run, verdict));
            ++done[r];
            ++m_stageRuns;
        }
        m_stage.reset();
    }
    return 0;
}

// The clock started by the end of a clean run at the limit less the limit: a little before, by
// the teardown. (The first frame comes later, once the window is mapped.)
void Worker::learn(const RunRecord &run, const Verdict &verdict)
{
    if (!run.started)
        return;
    if (verdict.kind == QLatin1String("limit") && verdict.outcome == QLatin1String("clean")
        && verdict.missed.isEmpty())
        m_starts.append(run.endedAt - run.limit - run.launchedAt);
    if (m_starts.size() > 20)
        m_starts.removeFirst();
}

// When the window was first seen drawn on Wayland, on the stage's clock, or -1: by the first
// screenshot showing white, or where the compositor takes none, when it reports the window
// covering the output. The program's clock started before.
qint64 Worker::waitUntilSeen(const ProgramRun &run)
{
    const bool shots = m_wayland->noScreenshots().isEmpty();
    const qint64 giveUp = run.launchedAt() + Bounds::promptly * 3;
    while (!run.ended() && monotonicNow() < giveUp) {
        QString windows;
        if (shots) {
            const QImage image = m_wayland->screenshot();
            if (!image.isNull() && image.pixel(0, 0) == qRgb(255, 255, 255))
                return monotonicNow();
        } else if (m_wayland->coversOutput(run.pid(), &windows)) {
            return monotonicNow();
        }
        QCoreApplication::processEvents();
    }
    return -1;
}

// Closes the window the desktop's way, as the desktops suite does; when it was asked, or -1 when
// there was no window to close.
qint64 Worker::close(const ProgramRun &run)
{
    return m_stage->closeWindow(QStringLiteral("redpulse"), run.pid());
}

// Kills the display server under the program: the X server, or natively on Wayland the
// compositor. The stage is of no more use.
qint64 Worker::killServer(const DesktopRow &row)
{
    const qint64 pid = m_stage->servicePid(row.session == Session::X11
            ? QStringLiteral("xvfb")
            : QString::fromLatin1(row.desktop->program));
    const qint64 at = monotonicNow();
    m_serverKilled = true;
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0 ? at : -1;
}

RunRecord Worker::runOnce(const DesktopRow &row)
{
    const Build &build = pickBuild();
    RunRecord record;
    record.row = row.name;
    record.x11 = row.session == Session::X11;
    record.build = build.name;
    record.limit = build.limit;
    record.stage = m_stage->directory();
    const bool closes = record.x11 || row.desktop->cannot.close.isEmpty();
    // Closes in each phase as often as ends at the limit; a killed server ends the stage, so
    // half as many of those. Until the clock's start is known, only ends at the limit.
    const qint64 start = clockStart();
    record.clockStart = start;
    int pick = start < 0 ? 0 : int(uniform(m_random, 0, closes ? 10 : 2));
    // One way of ending alone, to count its rare faults sooner.
    if (start >= 0 && m_plan.ending == QLatin1String("limit"))
        pick = 0;
    else if (start >= 0 && m_plan.ending == QLatin1String("kill"))
        pick = 2;
    else if (start >= 0 && closes && m_plan.ending == QLatin1String("close"))
        pick = int(uniform(m_random, 3, 10));
    record.planned = pick < 2  ? Kind::Limit
        : pick == 2 || !closes ? Kind::ServerKilled
                               : Kind::Close;
    record.phase
        = record.planned == Kind::Close ? Phase((pick - 3) % 4) : Phase(uniform(m_random, 0, 3));

    ProgramRun run(*m_stage, build.program);
    if (!run.started()) {
        record.startError = run.errorString();
        return record;
    }
    record.started = true;
    record.launchedAt = run.launchedAt();
    // On X11 the probe counts the frames reaching the screen: the first one times the limit. On
    // Wayland the first screenshot showing the window does, as far as it can.
    std::unique_ptr<Probe::FrameCount> frames;
    if (record.x11)
        frames = std::make_unique<Probe::FrameCount>(*m_stage);
    if (record.planned != Kind::Limit) {
        const qint64 at = run.launchedAt() + start + phaseOffset(record.phase, build, m_random);
        (void)QTest::qWaitFor([&] { return run.ended() || monotonicNow() >= at; }, 60000);
        if (!run.ended())
            record.actedAt = record.planned == Kind::Close ? close(run) : killServer(row);
        if (record.actedAt < 0)
            record.missed = run.ended() ? "ended first" : "no window to act on";
    }
    if (!frames && record.actedAt < 0)
        record.seenAt = waitUntilSeen(run);

    // Waited for from the close or kill, or from when the limit is due, until it is hung.
    const qint64 waitFrom
        = record.actedAt >= 0 ? record.actedAt : run.launchedAt() + start + build.limit;
    record.ended = run.waitForEnd(waitFrom - run.launchedAt() + (Bounds::hung - Bounds::limit));
    // It ends once the window is gone, or with the X server.
    if (frames) {
        record.framesCounted = frames->waitForEnd();
        record.frames = frames->gaps();
    }
    record.endedAt = run.endedAt();
    record.took = run.took();
    record.status = run.status();
    record.exitedNormally = run.exitedNormally();
    record.exitCode = run.exitCode();
    if (!record.ended || !record.exitedNormally) {
        m_stage->keepDirectory();
        const QString core = m_stage->coreFile(run.process());
        record.core = core.isEmpty() ? m_stage->crashReport(run.process()) : core;
        record.coreFrames = coreFrames(build.program, core);
    }
    record.errors = run.errors();
    return record;
}

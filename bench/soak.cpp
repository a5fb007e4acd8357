// Runs redpulse over and over on the desktops the suites use, one desktop per worker process and
// many at once, and ends each run one of the ways its user's desktop can: by itself at its limit,
// closed through the desktop at a random time, or with the display server killed under it. It
// counts how each run ended: clean, late, crashed (the signal and the top frames of its core),
// hung (aborted for its core, as the suites do) or with another status, and how long the ends
// took. A measurement, not a test: bench/soak.sh builds and runs it.
#include "bounds.h"
#include "probe/client.h"
#include "stage/run.h"
#include "stage/stage.h"
#include "stage/waylandstage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using Sound = Stage::SoundServer;
using Random = std::mt19937_64;

// One desktop, session and sound server, named as the desktops suite names its rows.
struct Row
{
    QString name;
    Session session;
    const Desktop *desktop;
    Sound sound;
};

// openbox and a compositing window manager on X11, every compositor natively on Wayland, each with
// the sound servers the harness runs it with.
QVector<Row> allRows()
{
    QVector<Row> rows;
    const auto add = [&](Session session, const Desktop *desktop) {
        if (!desktop->onRunningRelease())
            return;
        for (const Sound sound : desktop->sounds) {
            rows.append(
                {QStringLiteral("%1 %2 %3")
                        .arg(QLatin1String(session == Session::X11 ? "x11" : "wayland"),
                            QLatin1String(desktop->key), QLatin1String(soundServerName(sound))),
                    session, desktop, sound});
        }
    };
    add(Session::X11, &Desktops::openbox);
    add(Session::X11, Desktops::windowManager("xfwm4"));
    for (const Desktop *compositor : Desktops::compositors())
        add(Session::Wayland, compositor);
    return rows;
}

// The program with its limit: as built, or the short build.
struct Build
{
    QString name;
    QString program;
    qint64 limit;
};

const Build realBuild {QStringLiteral("real"), QStringLiteral(REDPULSE_BIN), Bounds::limit};
const Build shortBuild {
    QStringLiteral("short"), QStringLiteral(REDPULSE_SHORT_BIN), REDPULSE_SHORT_LIMIT};

// How a run is ended. The closes and the kill come at a time after the window was first seen
// drawn, spread over the run: within 50 ms of that, while the sound plays, after it, and in the
// last 100 ms before the limit (scaled with the limit in the short build; the sound is not).
enum class Kind { Limit, Close, ServerKilled };
enum class Phase { FirstFrame, Sound, AfterSound, LastBeforeLimit };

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

qint64 uniform(Random &random, qint64 from, qint64 to)
{
    return std::uniform_int_distribution<qint64>(from, qMax(from, to))(random);
}

// When, after the window was first seen, a close or kill in `phase` comes.
qint64 phaseOffset(Phase phase, const Build &build, Random &random)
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

// The top frames of each thread in a core, as gdb gives them, one line a thread; also kept in
// full beside the core.
QString coreFrames(const QString &program, const QString &core)
{
    if (core.isEmpty())
        return QStringLiteral("no core");
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"),
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-iex"),
            QStringLiteral("set debuginfod enabled off"), QStringLiteral("-ex"),
            QStringLiteral("thread apply all bt 8"), program, core});
    if (!gdb.waitForStarted())
        return QStringLiteral("no gdb here to read %1").arg(core);
    if (!gdb.waitForFinished(120000)) {
        gdb.kill();
        gdb.waitForFinished();
    }
    const QByteArray text = gdb.readAllStandardOutput();
    QFile kept(core + QStringLiteral(".gdb.txt"));
    if (kept.open(QIODevice::WriteOnly))
        kept.write(text);
    // "Thread 2 (Thread 0x7f.. (LWP 12) "name"):", then "#0  0x7f.. in FUNCTION(ARGS) () from
    // LIBRARY" or "#0  FUNCTION (ARGS) at FILE": each thread's functions, without their arguments.
    const QRegularExpression thread(QStringLiteral("^Thread (\\d+) .*?(?:\"([^\"]*)\")?\\)?:$"));
    const QRegularExpression frame(QStringLiteral("^#\\d+\\s+(?:0x[0-9a-f]+ in )?(.+?) \\("));
    QStringList threads;
    for (const QString &line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch header = thread.match(line);
        if (header.hasMatch()) {
            threads.append(QStringLiteral("thread %1%2:")
                               .arg(header.captured(1),
                                   header.captured(2).isEmpty()
                                       ? QString()
                                       : QStringLiteral(" \"%1\"").arg(header.captured(2))));
        }
        const QRegularExpressionMatch called = frame.match(line);
        if (called.hasMatch() && !threads.isEmpty()) {
            QString function = called.captured(1);
            const int arguments = function.indexOf(QLatin1Char('('));
            threads.last()
                += QLatin1Char(' ') + (arguments > 0 ? function.left(arguments) : function);
        }
    }
    return threads.isEmpty() ? QStringLiteral("gdb read nothing from %1").arg(core)
                             : threads.join(QLatin1Char('\n'));
}

// One worker: one stage at a time, on its rows in turn, reused for many runs, each run's result
// one JSON line on standard output.
class Worker
{
public:
    struct Plan
    {
        QVector<Row> rows;
        int endsPerRow = 10;
        qint64 until = -1; // on the stage's clock; -1: no time limit
        QString build = QStringLiteral("short"); // short, real or mixed
        double realShare = 0.05; // of a mixed soak's runs
        int stageRuns = 100; // runs on one stage before a fresh one
        quint64 seed = 1;
        QString ending = QStringLiteral("mixed"); // mixed, or only limit, close or kill
    };

    explicit Worker(const Plan &plan)
        : m_plan(plan)
        , m_random(plan.seed)
    { }

    int exec();

private:
    bool timeLeft() const { return m_plan.until < 0 || Stage::now() < m_plan.until; }
    bool startStage(const Row &row);
    bool stageAlive(const Row &row) const;
    const Build &pickBuild();
    QJsonObject runOnce(const Row &row);
    qint64 waitUntilSeen(const ProgramRun &run);
    qint64 close(const ProgramRun &run);
    qint64 killServer(const Row &row);
    qint64 clockStart() const;
    void judge(const Row &row, ProgramRun &run, qint64 seen, Probe::FrameCount *frames, qint64 actedAt,
        Kind kind, const Build &build, QJsonObject *result);
    static void emitLine(const QJsonObject &object);

    Plan m_plan;
    Random m_random;
    std::unique_ptr<Stage> m_stage;
    WaylandStage *m_wayland = nullptr;
    int m_stageRuns = 0;
    bool m_serverKilled = false; // the stage's display server, which the stage may not know yet
    // When the program's clock starts after launch, as the last runs on this row show it.
    QVector<qint64> m_starts;
};

void Worker::emitLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The stage of the suites' desktops table for `row`.
bool Worker::startStage(const Row &row)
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

bool Worker::stageAlive(const Row &row) const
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
        const Row &row = m_plan.rows.at(r);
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
            emitLine(runOnce(row));
            ++done[r];
            ++m_stageRuns;
        }
        m_stage.reset();
    }
    return 0;
}

// When the window was first seen drawn on Wayland, on the stage's clock, or -1: by the first
// screenshot showing white, or where the compositor takes none, when it reports the window
// covering the output. The program's clock started before.
qint64 Worker::waitUntilSeen(const ProgramRun &run)
{
    const bool shots = m_wayland->noScreenshots().isEmpty();
    const qint64 giveUp = run.launchedAt() + Bounds::promptly * 3;
    while (!run.ended() && Stage::now() < giveUp) {
        QString windows;
        if (shots) {
            const QImage image = m_wayland->screenshot();
            if (!image.isNull() && image.pixel(0, 0) == qRgb(255, 255, 255))
                return Stage::now();
        } else if (m_wayland->coversOutput(run.pid(), &windows)) {
            return Stage::now();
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
qint64 Worker::killServer(const Row &row)
{
    const qint64 pid = m_stage->servicePid(row.session == Session::X11
            ? QStringLiteral("xvfb")
            : QString::fromLatin1(row.desktop->program));
    const qint64 at = Stage::now();
    m_serverKilled = true;
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0 ? at : -1;
}

QJsonObject Worker::runOnce(const Row &row)
{
    const Build &build = pickBuild();
    const bool closes = row.session == Session::X11 || row.desktop->closesNativeWindows;
    // Closes in each phase as often as ends at the limit; a killed server ends the stage, so
    // half as many of those. Until the clock's start is known, only ends at the limit.
    const qint64 start = clockStart();
    int pick = start < 0 ? 0 : int(uniform(m_random, 0, closes ? 10 : 2));
    // One way of ending alone, to count its rare faults sooner.
    if (start >= 0 && m_plan.ending == QLatin1String("limit"))
        pick = 0;
    else if (start >= 0 && m_plan.ending == QLatin1String("kill"))
        pick = 2;
    else if (start >= 0 && closes && m_plan.ending == QLatin1String("close"))
        pick = int(uniform(m_random, 3, 10));
    Kind kind = pick < 2 ? Kind::Limit : pick == 2 || !closes ? Kind::ServerKilled : Kind::Close;
    const Phase phase
        = kind == Kind::Close ? Phase((pick - 3) % 4) : Phase(uniform(m_random, 0, 3));

    ProgramRun run(*m_stage, build.program);
    QJsonObject result {{"row", row.name}, {"build", build.name}, {"stage", m_stage->directory()}};
    if (!run.started()) {
        result.insert("outcome", "not started");
        result.insert("note", run.errorString());
        return result;
    }
    // On X11 the probe counts the frames reaching the screen: the first one times the limit. On
    // Wayland the first screenshot showing the window does, as far as it can.
    std::unique_ptr<Probe::FrameCount> frames;
    if (row.session == Session::X11)
        frames = std::make_unique<Probe::FrameCount>(*m_stage);
    qint64 actedAt = -1;
    if (kind != Kind::Limit) {
        const qint64 at = run.launchedAt() + start + phaseOffset(phase, build, m_random);
        (void)QTest::qWaitFor([&] { return run.ended() || Stage::now() >= at; }, 60000);
        if (!run.ended())
            actedAt = kind == Kind::Close ? close(run) : killServer(row);
        result.insert("planned",
            QStringLiteral("%1 %2").arg(kind == Kind::Close ? "close" : "kill", phaseName(phase)));
        result.insert("acted", actedAt >= 0 ? actedAt - run.launchedAt() - start : -1);
        // A close or kill that found the program already ending leaves a run ended by its limit.
        if (actedAt < 0) {
            kind = Kind::Limit;
            result.insert("missed", run.ended() ? "ended first" : "no window to act on");
        }
    }
    const qint64 seen = frames || kind != Kind::Limit ? -1 : waitUntilSeen(run);
    result.insert("seen", seen >= 0 ? seen - run.launchedAt() : -1);
    judge(row, run, seen, frames.get(), actedAt, kind, build, &result);
    // The clock started by the end of a clean run at the limit less the limit: a little before,
    // by the teardown. (The first frame comes later, once the window is mapped.)
    if (result.value("kind") == QLatin1String("limit")
        && result.value("outcome") == QLatin1String("clean") && !result.contains("missed"))
        m_starts.append(run.endedAt() - build.limit - run.launchedAt());
    if (m_starts.size() > 20)
        m_starts.removeFirst();
    return result;
}

// How the run ended, against what its end should have been: status 0 at the limit or on a close,
// 1 when the X server died, within Bounds::teardown of the close or kill, and of the limit: timed
// from the first frame reaching the screen on X11, from the window first seen on Wayland, then
// within a frame gap more, as the suites judge a run whose frames they cannot see; where neither
// is known, only past the limit from launch. What follows a compositor's death natively on
// Wayland is recorded as it is.
void Worker::judge(const Row &row, ProgramRun &run, qint64 seen, Probe::FrameCount *frames, qint64 actedAt,
    Kind kind, const Build &build, QJsonObject *result)
{
    const qint64 waitFrom = actedAt >= 0 ? actedAt : run.launchedAt() + clockStart() + build.limit;
    const bool ended = run.waitForEnd(waitFrom - run.launchedAt() + (Bounds::hung - Bounds::limit));
    const bool x11 = row.session == Session::X11;
    qint64 zero = seen;
    qint64 gap = Bounds::unseenFrameGap;
    result->insert("limitFrom", seen >= 0 ? "seen" : "launch");
    if (frames) {
        // It ends once the window is gone, or with the X server.
        if (frames->waitForEnd() && frames->gaps().count > 1 && !frames->gaps().gaps.isEmpty()) {
            zero = frames->gaps().first;
            gap = 0;
            result->insert("limitFrom", "first frame");
            result->insert("firstFrame", zero - run.launchedAt());
        }
    }
    // The X server killed after the clock passed the limit, under a program already quitting.
    if (ended && kind == Kind::ServerKilled && x11 && zero >= 0 && actedAt >= zero + build.limit
        && run.exitedNormally() && run.exitCode() == 0) {
        kind = Kind::Limit;
        result->insert("missed", "ended first");
    }
    const qint64 expected = kind != Kind::Limit ? actedAt
        : zero >= 0                             ? zero + build.limit
                                                : run.launchedAt() + build.limit;
    const char *kindName = kind == Kind::Limit ? "limit"
        : kind == Kind::Close                  ? "close"
        : x11                                  ? "x-server-killed"
                                               : "compositor-killed";
    result->insert("kind", kindName);
    result->insert("took", run.took());
    result->insert("status", run.status());
    const qint64 latency = run.endedAt() - expected;
    result->insert("latency", ended ? latency : -1);

    const bool crashed = !run.exitedNormally();
    QString outcome;
    if (!ended) {
        outcome = QStringLiteral("hang");
        result->insert("note", run.hangReport());
    } else if (crashed && kind == Kind::ServerKilled && run.exitCode() == SIGABRT
        && run.errors().contains("no Qt platform plugin could be initialized")) {
        // Killed before the toolkit reached it, the X server or compositor leaves no display to
        // open: the toolkit's own abort, which the README documents.
        outcome = QStringLiteral("no display");
    } else if (crashed) {
        outcome = QStringLiteral("crash");
    } else if (kind == Kind::ServerKilled && !x11) {
        outcome = QStringLiteral("observed");
    } else if (run.exitCode() != (kind == Kind::ServerKilled ? 1 : 0)
        || (kind == Kind::Limit && run.took() < build.limit)) {
        outcome = QStringLiteral("other");
        result->insert("note", QString::fromLocal8Bit(run.errors().right(400)));
    } else {
        const qint64 allowed = kind == Kind::Limit ? Bounds::teardown + gap : Bounds::teardown;
        const bool timed = kind != Kind::Limit || zero >= 0;
        outcome = !timed || latency <= allowed ? QStringLiteral("clean") : QStringLiteral("late");
    }
    result->insert("outcome", outcome);
    if (!ended || crashed) {
        m_stage->keepDirectory();
        const QString core = m_stage->coreFile(run.process());
        result->insert("core", core.isEmpty() ? m_stage->crashReport(run.process()) : core);
        result->insert("frames", coreFrames(build.program, core));
        result->insert("note", QString::fromLocal8Bit(run.errors().right(400)));
    }
}

// What the workers reported, for each row and build.
struct Tally
{
    int runs = 0;
    int untimed = 0; // ends at the limit with no frame or window seen to time them
    QMap<QString, int> outcomes; // clean, late, crash, hang, other, observed, no display
    QMap<QString, QMap<QString, int>> statuses; // of the other and the observed ends
    QMap<QString, QVector<qint64>> latencies; // by kind
    QMap<QString, QMap<QString, int>> byEnd; // kind and phase: outcome counts
};

QString spread(QVector<qint64> values)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const int p99 = qMin(n - 1, int(std::ceil(0.99 * n)) - 1);
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.at(n / 2))
        .arg(values.at(p99))
        .arg(values.last());
}

// Starts the workers, gathers their lines, shows progress and writes the summary.
class Soak : public QObject
{
public:
    Soak(const QVector<Row> &rows, const QStringList &workerArguments, int workers,
        const QString &out, const QString &command);
    int exec();

private:
    void read(QProcess *worker);
    void add(const QJsonObject &result);
    void progress();
    QString summary() const;

    QVector<Row> m_rows;
    QString m_out;
    QString m_command;
    QList<QProcess *> m_workers;
    QMap<QString, Tally> m_tallies; // by "ROW\tBUILD"
    QList<QJsonObject> m_faults; // crashes and hangs
    QMap<QString, int> m_totals;
    int m_stageFailures = 0;
    qint64 m_started = Stage::now();
    QString m_stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile m_lines; // every run's line, for a closer look than the summary's
    QTimer m_ticker;
};

// Each worker dies with the soak, however it ends; its stage's keeper then ends the stage.
class WorkerProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

Soak::Soak(const QVector<Row> &rows, const QStringList &workerArguments, int workers,
    const QString &out, const QString &command)
    : m_rows(rows)
    , m_out(out)
    , m_command(command)
{
    QDir().mkpath(out);
    m_lines.setFileName(QStringLiteral("%1/soak-%2.jsonl").arg(out, m_stamp));
    if (!m_lines.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "soak: cannot write %s\n", qPrintable(m_lines.fileName()));
    // Each worker takes every `workers`th row; more workers than rows share them.
    for (int w = 0; w < workers; ++w) {
        QStringList mine;
        for (int r = w % rows.size(); r < rows.size(); r += qMax(workers, 1))
            mine.append(QString::number(r));
        const int sharing = (workers - 1 - w % rows.size()) / rows.size() + 1;
        auto *worker = new WorkerProcess;
        worker->setParent(this);
        worker->setStandardErrorFile(QStringLiteral("%1/worker-%2.log").arg(out).arg(w));
        connect(worker, &QProcess::readyReadStandardOutput, this, [this, worker] { read(worker); });
        connect(
            worker, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
                if (std::all_of(m_workers.begin(), m_workers.end(),
                        [](QProcess *p) { return p->state() == QProcess::NotRunning; }))
                    QCoreApplication::quit();
            });
        m_workers.append(worker);
        worker->start(QCoreApplication::applicationFilePath(),
            workerArguments
                + QStringList {QStringLiteral("--worker"), mine.join(QLatin1Char(',')),
                    QStringLiteral("--worker-index"), QString::number(w),
                    QStringLiteral("--worker-share"), QString::number(sharing)});
    }
    connect(&m_ticker, &QTimer::timeout, this, &Soak::progress);
    m_ticker.start(1000);
}

int Soak::exec()
{
    QCoreApplication::exec();
    for (QProcess *worker : qAsConst(m_workers))
        read(worker);
    progress();
    std::fputc('\n', stderr);
    const QString text = summary();
    QFile file(QStringLiteral("%1/soak-%2.md").arg(m_out, m_stamp));
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
    std::fputs(qPrintable(text), stdout);
    std::fprintf(stderr, "soak: summary in %s, each run in %s\n", qPrintable(file.fileName()),
        qPrintable(m_lines.fileName()));
    for (const QJsonObject &fault : qAsConst(m_faults))
        std::fprintf(stderr, "soak: kept %s\n", qPrintable(fault.value("stage").toString()));
    return m_totals.value("crash") + m_totals.value("hang") > 0 ? 1 : 0;
}

void Soak::read(QProcess *worker)
{
    while (worker->canReadLine()) {
        const QByteArray line = worker->readLine();
        if (m_lines.isOpen())
            m_lines.write(line);
        add(QJsonDocument::fromJson(line).object());
    }
}

void Soak::add(const QJsonObject &result)
{
    const QString outcome = result.value("outcome").toString();
    if (outcome == QLatin1String("stage")) {
        ++m_stageFailures;
        std::fprintf(stderr, "\nsoak: %s: no stage: %s\n",
            qPrintable(result.value("row").toString()),
            qPrintable(result.value("note").toString()));
        return;
    }
    Tally &tally = m_tallies[result.value("row").toString() + QLatin1Char('\t')
        + result.value("build").toString()];
    const QString kind = result.value("kind").toString(QStringLiteral("none"));
    ++tally.runs;
    ++tally.outcomes[outcome];
    ++m_totals[outcome];
    ++m_totals[QStringLiteral("runs")];
    const QString planned = result.value("planned").toString(QStringLiteral("limit"));
    const QString missed = result.value("missed").toString();
    ++tally.byEnd[missed.isEmpty() ? planned : QStringLiteral("%1 (%2)").arg(planned, missed)]
                 [outcome];
    if (outcome == QLatin1String("other") || outcome == QLatin1String("observed"))
        ++tally.statuses[outcome][kind + QLatin1Char(' ') + result.value("status").toString()];
    const bool timed
        = kind != QLatin1String("limit") || result.value("limitFrom") != QLatin1String("launch");
    if (!timed)
        ++tally.untimed;
    if (timed
        && (outcome == QLatin1String("clean") || outcome == QLatin1String("late")
            || outcome == QLatin1String("observed")))
        tally.latencies[kind].append(qint64(result.value("latency").toDouble()));
    if (outcome == QLatin1String("crash") || outcome == QLatin1String("hang")) {
        m_faults.append(result);
        std::fprintf(stderr, "\nsoak: %s (%s build, %s, ended by %s): %s %s; kept %s\n%s\n",
            qPrintable(result.value("row").toString()),
            qPrintable(result.value("build").toString()), qPrintable(planned), qPrintable(kind),
            qPrintable(outcome), qPrintable(result.value("status").toString()),
            qPrintable(result.value("core").toString()),
            qPrintable(result.value("frames").toString()));
    }
}

void Soak::progress()
{
    const int seconds = int((Stage::now() - m_started) / 1000);
    const auto count = [&](const char *name) { return m_totals.value(QLatin1String(name)); };
    std::fprintf(stderr,
        "\rsoak: %d:%02d %d runs: %d clean, %d late, %d crashed, %d hung, %d other, %d "
        "observed, %d no display; %d stage failures   ",
        seconds / 60, seconds % 60, count("runs"), count("clean"), count("late"), count("crash"),
        count("hang"), count("other"), count("observed"), count("no display"), m_stageFailures);
}

QString Soak::summary() const
{
    QString text;
    QTextStream out(&text);
    QFile release(QStringLiteral("/etc/os-release"));
    QString system;
    if (release.open(QIODevice::ReadOnly)) {
        const QRegularExpression pretty(QStringLiteral("PRETTY_NAME=\"([^\"]*)\""));
        system = pretty.match(QString::fromLocal8Bit(release.readAll())).captured(1);
    }
    out << "# Soak of " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << "\n\n"
        << system << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, Qt " << qVersion()
        << "; the short build's limit " << shortBuild.limit << " ms; `" << m_command << "`; "
        << (Stage::now() - m_started) / 1000 << " s, " << m_stageFailures
        << " stages that did not start.\n\n"
        << "Clean: status 0 at the limit or on a close, 1 when the X server was killed, ending "
           "within `Bounds::teardown` of the close or kill, or of the limit: on X11 counted from "
           "the first frame that reached the screen (the probe's DAMAGE count), on Wayland from "
           "the first screenshot showing the window (then a frame gap more, "
           "`Bounds::unseenFrameGap`). End latency in ms: from the close, the kill or that limit "
           "to the exit as the parent saw it (median / p99 / max; at the limit it can be below "
           "zero, as the clock starts before its first frame reaches the screen and before the "
           "window is seen). A close or kill planned "
           "for a run that had already ended counts as an end at the limit (\"ended first\"). "
           "No display: the X server or compositor killed before the toolkit reached it, which "
           "then aborts "
           "(SIGABRT, status 134), its own handling of no display.\n\n"
        << "| Row | Build | Runs | Clean | Late | Crashed | Hung | Other | Compositor killed | "
           "No display | At the limit | Closed | Server killed |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('\t'));
        const Tally &t = it.value();
        const auto n = [&](const char *name) { return t.outcomes.value(QLatin1String(name)); };
        // "3 (x-server-killed status 0: 2, limit status 1: 1)"
        const auto counted = [&](const char *name) {
            QStringList statuses;
            const QMap<QString, int> seen = t.statuses.value(QLatin1String(name));
            for (auto s = seen.cbegin(); s != seen.cend(); ++s)
                statuses << QStringLiteral("%1: %2").arg(s.key()).arg(s.value());
            return QString::number(n(name))
                + (statuses.isEmpty() ? QString()
                                      : QStringLiteral(" (%1)").arg(statuses.join(", ")));
        };
        out << "| " << key.at(0) << " | " << key.at(1) << " | " << t.runs << " | " << n("clean")
            << " | " << n("late") << " | " << n("crash") << " | " << n("hang") << " | "
            << counted("other") << " | " << counted("observed") << " | " << n("no display") << " | "
            << spread(t.latencies.value("limit"))
            << (t.untimed ? QStringLiteral(" (%1 untimed)").arg(t.untimed) : QString()) << " | "
            << spread(t.latencies.value("close")) << " | "
            << spread(t.latencies.value("x-server-killed") + t.latencies.value("compositor-killed"))
            << " |\n";
    }
    out << "\n## By end\n\n| Row | Build | End | Runs | Outcomes |\n|---|---|---|---|---|\n";
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('\t'));
        for (auto end = it->byEnd.cbegin(); end != it->byEnd.cend(); ++end) {
            QStringList outcomes;
            int runs = 0;
            for (auto o = end->cbegin(); o != end->cend(); ++o) {
                outcomes << QStringLiteral("%1 %2").arg(o.value()).arg(o.key());
                runs += o.value();
            }
            out << "| " << key.at(0) << " | " << key.at(1) << " | " << end.key().trimmed() << " | "
                << runs << " | " << outcomes.join(", ") << " |\n";
        }
    }
    out << "\n## Crashes and hangs\n\n";
    if (m_faults.isEmpty())
        out << "None.\n";
    for (const QJsonObject &fault : m_faults) {
        out << "- " << fault.value("row").toString() << ", " << fault.value("build").toString()
            << " build, " << fault.value("planned").toString(QStringLiteral("limit"))
            << ", ended by " << fault.value("kind").toString() << " (acted "
            << fault.value("acted").toInt(-1)
            << " ms after the clock started, as estimated): " << fault.value("outcome").toString()
            << ", " << fault.value("status").toString() << " after " << fault.value("took").toInt()
            << " ms; " << fault.value("core").toString()
            << "; it said: " << fault.value("note").toString().trimmed().replace('\n', " | ")
            << "\n\n  ```\n  " << fault.value("frames").toString().replace('\n', "\n  ")
            << "\n  ```\n";
    }
    return text;
}

int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs redpulse over and over on the suites' desktops, one stage per worker, and counts "
        "how each run ended.\nOne row, 200 ends: bench/soak.sh --rows '^x11 openbox pulseaudio$' "
        "--ends 200"));
    parser.addHelpOption();
    const QCommandLineOption list(QStringLiteral("list"), QStringLiteral("Print the rows."));
    const QCommandLineOption rows(QStringLiteral("rows"),
        QStringLiteral("Only the rows whose names match REGEX."), QStringLiteral("REGEX"));
    const QCommandLineOption jobs(QStringLiteral("j"),
        QStringLiteral("Workers, one stage each (default: the cores this runs on)."),
        QStringLiteral("N"));
    const QCommandLineOption ends(QStringLiteral("ends"),
        QStringLiteral("Runs per row (default 10, none with --minutes)."), QStringLiteral("N"));
    const QCommandLineOption minutes(QStringLiteral("minutes"),
        QStringLiteral("Stop starting runs after M minutes."), QStringLiteral("M"));
    const QCommandLineOption build(QStringLiteral("build"),
        QStringLiteral("short (the short limit), real (15 s) or mixed (default short)."),
        QStringLiteral("BUILD"), QStringLiteral("short"));
    const QCommandLineOption realShare(QStringLiteral("real-share"),
        QStringLiteral("A mixed soak's share of real runs (default 0.05)."), QStringLiteral("P"),
        QStringLiteral("0.05"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("The random ends' seed (default 1)."), QStringLiteral("S"),
        QStringLiteral("1"));
    const QCommandLineOption ending(QStringLiteral("ending"),
        QStringLiteral("How runs end: mixed (default), or only limit, close or kill."),
        QStringLiteral("WAY"), QStringLiteral("mixed"));
    const QCommandLineOption stageRuns(QStringLiteral("stage-runs"),
        QStringLiteral("Runs on one stage before a fresh one (default 100)."), QStringLiteral("N"),
        QStringLiteral("100"));
    const QCommandLineOption out(QStringLiteral("out"),
        QStringLiteral("Where the summary and the workers' logs go."), QStringLiteral("DIR"),
        QStringLiteral("soak-results"));
    const QCommandLineOption worker(QStringLiteral("worker"), QString(), QStringLiteral("ROWS"));
    const QCommandLineOption workerIndex(QStringLiteral("worker-index"), QString(), "N", "0");
    const QCommandLineOption workerShare(QStringLiteral("worker-share"), QString(), "N", "1");
    for (QCommandLineOption hidden : {worker, workerIndex, workerShare}) {
        hidden.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(hidden);
    }
    parser.addOptions(
        {list, rows, jobs, ends, minutes, build, realShare, seed, stageRuns, ending, out});
    parser.process(app);

    QVector<Row> chosen;
    const QRegularExpression only(parser.value(rows));
    for (const Row &row : allRows()) {
        if (only.match(row.name).hasMatch())
            chosen.append(row);
    }
    if (parser.isSet(list) || chosen.isEmpty()) {
        for (const Row &row : qAsConst(chosen))
            std::printf("%s\n", qPrintable(row.name));
        if (chosen.isEmpty())
            std::fprintf(stderr, "soak: no row matches '%s'\n", qPrintable(parser.value(rows)));
        return chosen.isEmpty() ? 2 : 0;
    }
    const QStringList builds {
        QStringLiteral("short"), QStringLiteral("real"), QStringLiteral("mixed")};
    if (!builds.contains(parser.value(build))) {
        std::fprintf(stderr, "soak: --build is short, real or mixed\n");
        return 2;
    }
    const QStringList endings {QStringLiteral("mixed"), QStringLiteral("limit"),
        QStringLiteral("close"), QStringLiteral("kill")};
    if (!endings.contains(parser.value(ending))) {
        std::fprintf(stderr, "soak: --ending is mixed, limit, close or kill\n");
        return 2;
    }
    const int perRow = parser.isSet(ends) ? parser.value(ends).toInt()
        : parser.isSet(minutes)           ? std::numeric_limits<int>::max()
                                          : 10;

    if (parser.isSet(worker)) {
        Worker::Plan plan;
        for (const QString &index : parser.value(worker).split(QLatin1Char(',')))
            plan.rows.append(chosen.at(index.toInt()));
        const int share = parser.value(workerShare).toInt();
        plan.endsPerRow
            = perRow == std::numeric_limits<int>::max() ? perRow : (perRow + share - 1) / share;
        if (parser.isSet(minutes))
            plan.until = Stage::now() + qint64(parser.value(minutes).toDouble() * 60000);
        plan.build = parser.value(build);
        plan.realShare = parser.value(realShare).toDouble();
        plan.stageRuns = parser.value(stageRuns).toInt();
        plan.ending = parser.value(ending);
        plan.seed
            = parser.value(seed).toULongLong() * 1000003 + parser.value(workerIndex).toULongLong();
        return Worker(plan).exec();
    }

    // The workers get the same options.
    const QStringList passed = QCoreApplication::arguments().mid(1);
    const int workers = parser.isSet(jobs) ? parser.value(jobs).toInt() : cores();
    Soak soak(chosen, passed, qMax(1, workers), parser.value(out),
        QCoreApplication::arguments().join(QLatin1Char(' ')));
    return soak.exec();
}

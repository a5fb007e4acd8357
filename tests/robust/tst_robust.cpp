// The built program on a real desktop under what a desktop may do to it: every core busy, runs
// one after another, the sound server or the X server dying, the window iconified past the time
// limit, a sound server with nowhere to play. Checked from outside: exit status and time,
// screenshots against independently drawn frames, the sound sink's recording.
#include "bounds.h"
#include "checks/framechecks.h"
#include "checks/runend.h"
#include "checks/soundmatch.h"
#include "checks/watched.h"
#include "framematch/framematch.h"
#include "probe/probeclient.h"
#include "stage/fixture.h"
#include "stage/programrun.h"
#include "stage/watchedrun.h"

#include <QtTest>

#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace {

const qint64 faultAt = 3000; // while the sound still plays
const qint64 hideAt = 5000;
// Ten runs in all, two after one another on each of five desktops, which run at once.
const int repeatStages = 5;
const int repeatsPerStage = 2;

enum class Condition { Loaded, SoundServerKilled, NoSink };
// How a user takes the window out of sight: iconified on openbox, or another workspace shown on
// i3 or natively on sway.
enum class Hiding { Iconified, X11Workspace, WaylandWorkspace, WaylandCovered };

// The cores this process may run on (taskset's), which its children share.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                       : QThread::idealThreadCount();
}

// Keeps every core busy with shell loops until destroyed, then kills each loop by its pid.
class Burner
{
public:
    explicit Burner(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (process->waitForStarted())
                m_processes.push_back(std::move(process));
        }
    }
    ~Burner()
    {
        for (const auto &process : m_processes) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    Burner(const Burner &) = delete;
    Burner &operator=(const Burner &) = delete;

    int running() const
    {
        return int(std::count_if(m_processes.begin(), m_processes.end(),
            [](const auto &process) { return process->state() == QProcess::Running; }));
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A run of the built program on the X11 stage.
class X11Run : public ProgramRun
{
public:
    explicit X11Run(Stage &stage, const QProcessEnvironment &extra = QProcessEnvironment())
        : ProgramRun(stage, QStringLiteral(REDPULSE_BIN), {}, extra)
    { }

    // Waits for the window to be shown; when it is not, says what became of the program.
    bool waitForWindow(Stage &stage)
    {
        if (Probe::waitForWindow(stage).window)
            return true;
        qWarning("no window %lld ms after launch; the program is %s; it said: %s", elapsed(),
            ended() ? qPrintable(status()) : "running", errors().constData());
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(Condition)
Q_DECLARE_METATYPE(Hiding)

class TestRobust : public QObject
{
    Q_OBJECT

private slots:
    void endsOnTime_data();
    void endsOnTime();
    void repeated_data();
    void repeated();
    void xServerKilled_data();
    void xServerKilled();
    void hiddenPastTheLimit_data();
    void hiddenPastTheLimit();
};

void TestRobust::endsOnTime_data()
{
    QTest::addColumn<Condition>("condition");

    QTest::newRow("loaded") << Condition::Loaded;
    QTest::newRow("sound_server_killed") << Condition::SoundServerKilled;
    QTest::newRow("no_sink") << Condition::NoSink;
}

// Whatever happens around it, the run ends by itself with 0 after the limit and shows true
// frames that follow the clock until then.
void TestRobust::endsOnTime()
{
    QFETCH(Condition, condition);

    StageSetup setup;
    setup.soundSink = condition != Condition::NoSink;
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));

    std::unique_ptr<Burner> burner;
    if (condition == Condition::Loaded) {
        const int cores = usableCores();
        burner = std::make_unique<Burner>(cores);
        QCOMPARE(burner->running(), cores);
        qInfo("%d cores kept busy", cores);
    }

    Probe::Watch watch(*stage, stage->directory() + QStringLiteral("/shots"));
    QVERIFY(watch.isStarted());
    X11Run run(*stage);
    QVERIFY2(run.started(), qPrintable(run.errorString()));

    if (condition == Condition::SoundServerKilled) {
        QVERIFY(run.waitUntil(faultAt));
        const qint64 pid = stage->servicePid(QStringLiteral("pulseaudio"));
        QVERIFY(pid > 0);
        const qint64 killedAt = monotonicNow();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        qInfo("sound server killed %lld ms after launch", killedAt - run.launchedAt());
        checkPlayingAt(stage->recorded(), killedAt, QStringLiteral("its server was killed"));
        if (QTest::currentTestFailed())
            return;
    }

    const bool ended = run.waitForEnd();
    const qint64 loadedFor = run.elapsed();
    burner.reset();
    QVERIFY2(ended, qPrintable(run.hangReport()));
    QVERIFY2(watch.waitForEnd(), "the window did not go away");

    qInfo("ended after %lld ms with %s", run.took(), qPrintable(run.status()));
    if (condition == Condition::Loaded)
        qInfo("every core was busy for the first %lld ms", loadedFor);
    if (!run.errors().isEmpty())
        qInfo("the toolkit said: %s", run.errors().trimmed().constData());
    checkExit(run.result());
    QVERIFY(run.output().isEmpty());

    // Busy cores delay frames and screenshots alike: the frame gaps and grabs the run shows.
    FrameChecks checks;
    checks.screen = stage->screenSize();
    checks.leading = 3;
    checks.fewest = 100;
    checks.appearedAt = watch.appearedAt();
    checks.gaps = watch.gaps();
    QVERIFY2(framesCounted(checks.gaps), "no frames reached the screen");
    checkFrames(watch.shots(), run.launchedAt(), run.endedAt(), checks);
}

void TestRobust::repeated_data()
{
    QTest::addColumn<int>("first");
    for (int i = 0; i < repeatStages; ++i) {
        const int first = i * repeatsPerStage + 1;
        QTest::addRow("runs_%d_to_%d", first, first + repeatsPerStage - 1) << first;
    }
}

// Runs one after another on one desktop, as a user starting it again would: each one shows true
// frames, plays its sound and ends with 0 on the first frame past the limit on its clock; one that
// hangs is killed and fails.
void TestRobust::repeated()
{
    QFETCH(int, first);

    const auto stage = Test::startStage(StageSetup());
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));

    QStringList took;
    for (int i = first; i < first + repeatsPerStage; ++i) {
        const QString which
            = QStringLiteral("run %1 of %2").arg(i).arg(repeatStages * repeatsPerStage);
        WatchedRun watched(*stage);
        ProgramRun &run = watched.run();
        QVERIFY2(watched.started(), qPrintable(run.errorString()));
        QVERIFY2(
            watched.waitForEnd(), qPrintable(which + QStringLiteral(": ") + watched.errorString()));
        took.append(QString::number(run.took()));
        QCOMPARE(run.status() + QLatin1Char(' ') + which, QStringLiteral("status 0 ") + which);
        FrameChecks checks;
        checks.screen = stage->screenSize();
        checkWatched(watched.seen(), checks, Bounds::settle);
        if (QTest::currentTestFailed())
            return;
        const Recording recording = stage->recorded();
        const int loudness = peak(recording.samples, recording.frameAt(run.launchedAt()),
            recording.frameAt(run.endedAt()));
        QVERIFY2(
            loudness > Bounds::playingPeak, qPrintable(which + QStringLiteral(" played no sound")));
    }
    qInfo("runs %d to %d ended with 0 after %s ms", first, first + repeatsPerStage - 1,
        qPrintable(took.join(QLatin1String(", "))));
}

void TestRobust::xServerKilled_data()
{
    QTest::addColumn<QString>("preload");
    QTest::newRow("x_server_killed") << QString();
    // The sound's writes lag, so that the X server's loss finds one under way.
    QTest::newRow("x_server_killed_sound_writes_lagging") << QStringLiteral(SOUNDWRITELAG);
}

// The X server dying under the program, 3 s into the sound, ends it promptly with the toolkit's
// non-zero status: no hang, no crash.
void TestRobust::xServerKilled()
{
    QFETCH(QString, preload);
    const auto stage = Test::startStage(StageSetup());
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    QProcessEnvironment extra;
    if (!preload.isEmpty())
        extra.insert(QStringLiteral("LD_PRELOAD"), preload);
    X11Run run(*stage, extra);
    QVERIFY2(run.started(), qPrintable(run.errorString()));
    QVERIFY(run.waitForWindow(*stage));
    QVERIFY(run.waitUntil(faultAt));

    const qint64 pid = stage->servicePid(QStringLiteral("xvfb"));
    QVERIFY(pid > 0);
    const qint64 killedAt = monotonicNow();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY2(run.waitForEnd(killedAt - run.launchedAt() + Bounds::promptly),
        qPrintable(QStringLiteral("after the X server died: ") + run.hangReport()));

    const QByteArray err = run.errors();
    qInfo("X server killed %lld ms after launch; the program ended %lld ms later with %s; the "
          "toolkit said: %s",
        killedAt - run.launchedAt(), run.endedAt() - killedAt, qPrintable(run.status()),
        err.trimmed().constData());
    // The toolkit's status on losing its display; a signal is reported with its core.
    checkExit(run.result(), 1);
    QVERIFY(run.output().isEmpty());
}

void TestRobust::hiddenPastTheLimit_data()
{
    QTest::addColumn<Hiding>("hiding");
    // Whether the window is still painted out of sight: i3 unmaps only the frame around it, so
    // to the program it stays exposed; iconified, or with no frame callbacks, it is painted
    // nothing.
    QTest::addColumn<bool>("painted");

    QTest::newRow("iconified") << Hiding::Iconified << false;
    QTest::newRow("x11_workspace") << Hiding::X11Workspace << true;
    QTest::newRow("wayland_workspace") << Hiding::WaylandWorkspace << false;
    // Another full-screen window over it on the same workspace: sway gives frame callbacks to a
    // workspace's full-screen view alone.
    QTest::newRow("wayland_covered") << Hiding::WaylandCovered << false;
}

// Out of sight before the limit, the run still ends by itself with 0, while out of sight: on the
// first frame past the limit where it is still painted, and where it is painted nothing, which
// never sees the limit, Bounds::unseenLimit after it on its clock.
void TestRobust::hiddenPastTheLimit()
{
    QFETCH(Hiding, hiding);
    QFETCH(bool, painted);

    if (hiding == Hiding::WaylandCovered && !*XDGFULLSCREEN_BIN)
        QSKIP("built without the Wayland client library's headers (libwayland-dev)");
    const bool onWayland = hiding == Hiding::WaylandWorkspace || hiding == Hiding::WaylandCovered;
    StageSetup setup = onWayland ? StageSetup::wayland(Desktops::compositor("sway")) : StageSetup();
    setup.sound.reset();
    if (hiding == Hiding::X11Workspace)
        setup.desktop = Desktops::windowManager("i3");
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    auto *wayland = dynamic_cast<WaylandStage *>(stage.get());
    WatchedRun watched(*stage);
    ProgramRun &run = watched.run();
    QVERIFY2(watched.started(), qPrintable(run.errorString()));

    // The white of the window at the output's corner, where nothing else is white.
    const auto shown = [&] {
        const QImage shot = wayland->screenshot();
        return !shot.isNull() && shot.pixelColor(2, 2) == QColor(Qt::white);
    };
    if (wayland) {
        QVERIFY2(QTest::qWaitFor([&] { return run.ended() || shown(); }, 10000) && !run.ended(),
            qPrintable(QStringLiteral("no window on the output: ") + wayland->errorString()));
    } else {
        QVERIFY(Probe::waitForWindow(*stage).window);
    }

    QVERIFY(run.waitUntil(hideAt));
    switch (hiding) {
    case Hiding::Iconified: {
        const Probe::State iconified = Probe::iconify(*stage);
        QVERIFY(iconified.answered);
        QVERIFY(!iconified.window);
        break;
    }
    case Hiding::X11Workspace: {
        QProcess *msg = stage->launch(QStringLiteral("i3-msg"), {QStringLiteral("workspace 9")});
        QVERIFY(msg->waitForFinished(10000));
        QCOMPARE(msg->exitCode(), 0);
        QVERIFY2(QTest::qWaitFor([&] { return !Probe::state(*stage).window; }, 5000),
            "the window is still viewable on another workspace");
        break;
    }
    case Hiding::WaylandWorkspace:
        QVERIFY2(wayland->showEmptyWorkspace(), qPrintable(wayland->errorString()));
        QVERIFY2(QTest::qWaitFor([&] { return !shown(); }, 5000),
            "the window is still on the output on another workspace");
        break;
    case Hiding::WaylandCovered: {
        QProcess *cover = stage->launch(QStringLiteral(XDGFULLSCREEN_BIN));
        const bool covered
            = QTest::qWaitFor([&] { return cover->state() != QProcess::Running || !shown(); }, 5000)
            && cover->state() == QProcess::Running;
        QVERIFY2(covered,
            qPrintable(QStringLiteral("no other window covers it: the cover %1, saying '%2'")
                           .arg(cover->state() == QProcess::Running
                                   ? QStringLiteral("runs")
                                   : QStringLiteral("ended with %1").arg(cover->exitCode()),
                               QString::fromLocal8Bit(
                                   cover->readAllStandardOutput() + cover->readAllStandardError())
                                   .trimmed())));
        break;
    }
    }
    const qint64 hiddenAt = monotonicNow();
    QVERIFY2(!run.ended(), "ended as it was hidden");

    QVERIFY2(watched.waitForEnd(), qPrintable(watched.errorString()));
    qInfo("hidden %lld ms after launch; ended %lld ms after launch with %s",
        hiddenAt - run.launchedAt(), run.took(), qPrintable(run.status()));
    checkExit(run.result());
    if (QTest::currentTestFailed())
        return;
    // Its clock, from the frames it showed before it was hidden.
    FrameChecks checks;
    checks.screen = stage->screenSize();
    checks.pointer = !wayland;
    checks.limit = false;
    checks.fewest = 20;
    FrameSummary summary;
    checkWatched(watched.seen(), checks, Bounds::settle, &summary);
    if (QTest::currentTestFailed())
        return;
    // On it, the end: on the first frame past the limit where it is still painted (a frame gap
    // after the limit at most, and the teardown); where it is painted nothing, at the unseen
    // limit, and the teardown.
    const qint64 zero = run.launchedAt() + summary.clock.zero;
    const qint64 earliestZero = run.launchedAt() + summary.clock.earliestZero;
    const qint64 end = Bounds::limit + (painted ? 0 : Bounds::unseenLimit);
    const qint64 latest = end + (painted ? Bounds::unseenFrameGap : 0) + Bounds::teardown;
    qInfo("ended %lld to %lld ms after the clock's zero", run.endedAt() - zero,
        run.endedAt() - earliestZero);
    QVERIFY2(run.endedAt() - earliestZero >= end && run.endedAt() - zero <= latest,
        qPrintable(
            QStringLiteral("ended %1 to %2 ms after its clock's zero, not %3 to %4%5")
                .arg(run.endedAt() - zero)
                .arg(run.endedAt() - earliestZero)
                .arg(end)
                .arg(latest)
                .arg(painted ? "" : " (the unseen limit): a frame saw the limit while hidden")));
    if (wayland) {
        QVERIFY2(!shown(), "the window came back on the output");
        // Painted nothing out of sight: no buffer committed after it was hidden.
        const QVector<Tap::Frame> &frames = watched.commits().frames;
        const auto *const late = std::find_if(frames.cbegin(), frames.cend(),
            [&](const Tap::Frame &frame) { return frame.at > hiddenAt; });
        QVERIFY2(late == frames.cend(),
            qPrintable(late == frames.cend()
                    ? QString()
                    : QStringLiteral("a frame committed while hidden: ") + late->line));
    }
}

QTEST_MAIN(TestRobust)
#include "tst_robust.moc"

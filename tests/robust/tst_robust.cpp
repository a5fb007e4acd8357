// The built program on a real desktop under what a desktop may do to it: every core busy, runs
// one after another, the sound server or the X server dying, the window iconified past the time
// limit, a sound server with nowhere to play. Checked from outside: exit status and time,
// screenshots against independently drawn frames, the sound sink's recording.
#include "bounds.h"
#include "desktopchecks.h"
#include "framematch.h"
#include "soundmatch.h"
#include "stage.h"

#include <QtTest>

#include <csignal>
#include <memory>
#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace {

// How long to wait for a run that does not end on time before counting it as hung.
const qint64 hung = 30000;
// How soon the program must react to losing its display or to being shown again.
const qint64 promptly = 3000;
const qint64 faultAt = 3000; // while the sound still plays
const qint64 iconifyAt = 5000;
const qint64 stillRunningAt = 19000;
const qint64 restoreAt = 20000;
const int repeats = 10;

enum class Condition { Loaded, SoundServerKilled, NoSink };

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

// One run of the program on a stage: when it was started and when it ended.
class Run
{
public:
    explicit Run(Stage &stage)
        : m_process(stage.launch(QStringLiteral(REDPULSE_BIN)))
        , m_launchedAt(stage.launchedAt(m_process))
    {
        // Through a context of its own: the stage may stop the program after the run is gone.
        QObject::connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_context, [this] { m_endedAt = Stage::now(); });
    }

    QProcess *process() const { return m_process; }
    bool started() const { return m_process->state() == QProcess::Running; }
    qint64 launchedAt() const { return m_launchedAt; }
    qint64 endedAt() const { return m_endedAt; }
    qint64 took() const { return m_endedAt - m_launchedAt; }
    bool ended() const { return m_endedAt >= 0; }

    // Waits until `offset` ms after launch, handling events meanwhile.
    bool waitUntil(qint64 offset) const
    {
        const qint64 at = m_launchedAt + offset;
        return QTest::qWaitFor([at] { return Stage::now() >= at; }, int(offset + 5000));
    }

    // Waits for the end until `bound` ms after launch; past it the program is killed and the
    // run counts as hung.
    bool waitForEnd(qint64 bound)
    {
        const qint64 deadline = m_launchedAt + bound;
        // Either way the answer is ended(), below.
        (void)QTest::qWaitFor(
            [&] { return ended() || Stage::now() >= deadline; }, int(bound + 5000));
        if (ended())
            return true;
        m_process->kill();
        m_process->waitForFinished(3000);
        return false;
    }

    // Waits for the window to be shown; when it is not, says what became of the program.
    bool waitForWindow(Stage &stage) const
    {
        if (probe(stage, {QStringLiteral("wait")}).value(QStringLiteral("window"))
            == QLatin1String("yes"))
            return true;
        qWarning("no window %lld ms after launch; the program is %s; it said: %s",
            Stage::now() - m_launchedAt, ended() ? qPrintable(status()) : "running",
            m_process->readAllStandardError().constData());
        return false;
    }

    QString status() const
    {
        return QStringLiteral("%1 %2")
            .arg(m_process->exitStatus() == QProcess::NormalExit ? "status" : "signal")
            .arg(m_process->exitCode());
    }

private:
    QObject m_context;
    QProcess *m_process;
    qint64 m_launchedAt;
    qint64 m_endedAt = -1;
};

} // namespace

Q_DECLARE_METATYPE(Condition)

class TestRobust : public QObject
{
    Q_OBJECT

private slots:
    void endsOnTime_data();
    void endsOnTime();
    void repeated();
    void xServerKilled();
    void iconifiedPastTheLimit();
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

    Stage::Options options;
    options.soundSink = condition != Condition::NoSink;
    Stage stage(options);
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    const KeepOnFailure keep(stage);

    std::unique_ptr<Burner> burner;
    if (condition == Condition::Loaded) {
        const int cores = usableCores();
        burner = std::make_unique<Burner>(cores);
        QCOMPARE(burner->running(), cores);
        qInfo("%d cores kept busy", cores);
    }

    QProcess *watch = startWatch(stage, stage.directory() + QStringLiteral("/shots"));
    QVERIFY(watch);
    Run run(stage);
    QVERIFY2(run.started(), qPrintable(run.process()->errorString()));

    if (condition == Condition::SoundServerKilled) {
        QVERIFY(run.waitUntil(faultAt));
        const qint64 pid = stage.servicePid(QStringLiteral("pulseaudio"));
        QVERIFY(pid > 0);
        const qint64 killedAt = Stage::now();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        const int loudness = peak(
            samples(stage.recording()), frameAt(stage, killedAt - 400), frameAt(stage, killedAt));
        qInfo("sound server killed %lld ms after launch; peak just before %d",
            killedAt - run.launchedAt(), loudness);
        QVERIFY2(loudness > 1000, "the sound was not playing when its server was killed");
    }

    const bool loaded = condition == Condition::Loaded;
    const qint64 bound = loaded ? Bounds::loadedEndLatest : Bounds::endLatest;
    const bool ended = run.waitForEnd(hung);
    const qint64 loadedFor = Stage::now() - run.launchedAt();
    burner.reset();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running %1 ms after launch").arg(hung)));
    QVERIFY2(QTest::qWaitFor([&] { return watch->state() == QProcess::NotRunning; }, 10000),
        "the window did not go away");

    const QByteArray err = run.process()->readAllStandardError();
    qInfo("ended after %lld ms with %s", run.took(), qPrintable(run.status()));
    if (condition == Condition::Loaded)
        qInfo("every core was busy for the first %lld ms", loadedFor);
    if (!err.isEmpty())
        qInfo("the toolkit said: %s", err.trimmed().constData());
    QCOMPARE(run.process()->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process()->exitCode(), 0);
    QVERIFY2(run.took() >= Bounds::endEarliest && run.took() <= bound,
        qPrintable(QStringLiteral("ended %1 ms after launch, not %2 to %3")
                       .arg(run.took())
                       .arg(Bounds::endEarliest)
                       .arg(bound)));
    QVERIFY(run.process()->readAllStandardOutput().isEmpty());

    // Busy cores delay frames and screenshots alike, by more than a frame now and then.
    FrameChecks checks;
    checks.screen = options.screenSize;
    checks.leading = 3;
    checks.fewest = 100;
    if (loaded) {
        checks.phaseSpread = Bounds::loadedPhaseSpread;
        checks.wholePhaseSpread = Bounds::loadedWholePhaseSpread;
    }
    checkFrames(QString::fromLocal8Bit(watch->readAllStandardOutput()).split(QLatin1Char('\n')),
        run.launchedAt(), checks);
}

// Runs one after another on one desktop, as a user starting it again would: each one shows its
// window, plays its sound and ends with 0 on time; one that hangs is killed and fails.
void TestRobust::repeated()
{
    Stage stage;
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    const KeepOnFailure keep(stage);

    QStringList took;
    for (int i = 0; i < repeats; ++i) {
        Run run(stage);
        QVERIFY2(run.started(), qPrintable(run.process()->errorString()));
        const bool shown = run.waitForWindow(stage);
        const bool ended = run.waitForEnd(hung);
        const QString which = QStringLiteral("run %1 of %2").arg(i + 1).arg(repeats);
        QVERIFY2(ended, qPrintable(which + QStringLiteral(" hung")));
        took.append(QString::number(run.took()));
        QVERIFY2(shown, qPrintable(which + QStringLiteral(" showed no window")));
        QCOMPARE(run.status() + QLatin1Char(' ') + which, QStringLiteral("status 0 ") + which);
        QVERIFY2(run.took() >= Bounds::endEarliest && run.took() <= Bounds::endLatest,
            qPrintable(which + QStringLiteral(" ended after %1 ms").arg(run.took())));
        const int loudness = peak(samples(stage.recording()), frameAt(stage, run.launchedAt()),
            frameAt(stage, run.endedAt()));
        QVERIFY2(loudness > 1000, qPrintable(which + QStringLiteral(" played no sound")));
    }
    qInfo("%d runs ended with 0 after %s ms", repeats, qPrintable(took.join(QLatin1String(", "))));
}

// The X server dying under the program ends it promptly with the toolkit's non-zero status: no
// hang, no crash.
void TestRobust::xServerKilled()
{
    Stage stage;
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    const KeepOnFailure keep(stage);
    Run run(stage);
    QVERIFY2(run.started(), qPrintable(run.process()->errorString()));
    QVERIFY(run.waitForWindow(stage));
    QVERIFY(run.waitUntil(faultAt));

    const qint64 pid = stage.servicePid(QStringLiteral("xvfb"));
    QVERIFY(pid > 0);
    const qint64 killedAt = Stage::now();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY2(run.waitForEnd(killedAt - run.launchedAt() + promptly),
        qPrintable(QStringLiteral("still running %1 ms after the X server died").arg(promptly)));

    const QByteArray err = run.process()->readAllStandardError();
    qInfo("X server killed %lld ms after launch; the program ended %lld ms later with %s; the "
          "toolkit said: %s",
        killedAt - run.launchedAt(), run.endedAt() - killedAt, qPrintable(run.status()),
        err.trimmed().constData());
    QCOMPARE(run.process()->exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.process()->exitCode() != 0, "ended with 0 after losing its display");
    QVERIFY(run.process()->readAllStandardOutput().isEmpty());
}

// While iconified no frame is painted, so the limit is not seen: the program is still there
// after it, and ends with 0 at the first frame painted once it is shown again.
void TestRobust::iconifiedPastTheLimit()
{
    Stage::Options options;
    options.sound.reset();
    Stage stage(options);
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    const KeepOnFailure keep(stage);
    Run run(stage);
    QVERIFY2(run.started(), qPrintable(run.process()->errorString()));
    QVERIFY(run.waitForWindow(stage));

    QVERIFY(run.waitUntil(iconifyAt));
    const QHash<QString, QString> iconified = probe(stage, {QStringLiteral("iconify")});
    QCOMPARE(iconified.value(QStringLiteral("window")), QStringLiteral("no"));

    QVERIFY(run.waitUntil(stillRunningAt));
    QVERIFY2(!run.ended(),
        qPrintable(QStringLiteral("ended %1 ms after launch while iconified").arg(run.took())));

    QVERIFY(run.waitUntil(restoreAt));
    const QHash<QString, QString> restored = probe(stage, {QStringLiteral("restore")});
    QVERIFY(!restored.isEmpty());
    const qint64 restoredAt = restored.value(QStringLiteral("at")).toLongLong();
    QVERIFY2(run.waitForEnd(restoredAt - run.launchedAt() + promptly),
        qPrintable(QStringLiteral("still running %1 ms after it was shown again").arg(promptly)));

    qInfo("iconified %lld ms after launch, shown again at %lld ms; ended %lld ms later with %s",
        iconified.value(QStringLiteral("at")).toLongLong() - run.launchedAt(),
        restoredAt - run.launchedAt(), run.endedAt() - restoredAt, qPrintable(run.status()));
    QVERIFY(run.endedAt() >= restoredAt);
    QCOMPARE(run.status(), QStringLiteral("status 0"));
}

QTEST_MAIN(TestRobust)
#include "tst_robust.moc"

// The built program on a real desktop (X server, window manager, sound server), run as a
// desktop runs it and checked only from outside its process: by screenshots, the pointer's
// cursor image, the sound sink's recording, the exit status and the output streams.
#include "bounds.h"
#include "checks/framematch.h"
#include "checks/frames.h"
#include "checks/run.h"
#include "checks/soundmatch.h"
#include "probe/client.h"
#include "stage/fixture.h"
#include "stage/run.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

enum class Action { None, Input, Close, Terminate };

const qint64 actAt = 4000; // while the sound still plays

} // namespace

Q_DECLARE_METATYPE(Action)

class TestBehaviour : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void withoutWindowManager();
    void limitIsStrict();
};

void TestBehaviour::run_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");

    const QSize screen(800, 600);
    const QStringList none {};
    QTest::newRow("plain") << screen << 1.0 << true << true << none << Action::None;
    QTest::newRow("stray_arguments")
        << screen << 1.0 << true << true << QStringList {"--fast", "-q", "hello", "--", "-", "15"}
        << Action::None;
    QTest::newRow("keys_and_clicks") << screen << 1.0 << true << true << none << Action::Input;
    QTest::newRow("closed") << screen << 1.0 << true << true << none << Action::Close;
    QTest::newRow("sigterm") << screen << 1.0 << true << true << none << Action::Terminate;
    QTest::newRow("no_sound_server") << screen << 1.0 << true << false << none << Action::None;
    QTest::newRow("small_screen") << QSize(320, 240) << 1.0 << true << true << none << Action::None;
    QTest::newRow("hidpi") << screen << 2.0 << true << true << none << Action::None;
    // The toolkit's own option covers a desktop whose window manager would make it full screen.
    QTest::newRow("no_window_manager_geometry")
        << screen << 1.0 << false << true << QStringList {"-geometry", "800x600+0+0"}
        << Action::None;
}

void TestBehaviour::run()
{
    QFETCH(QSize, screen);
    QFETCH(qreal, scale);
    QFETCH(bool, windowManager);
    QFETCH(bool, sound);
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);

    StageSetup setup;
    setup.screen = screen;
    if (!windowManager)
        setup.desktop = nullptr;
    if (!sound)
        setup.sound.reset();
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));

    // The control for the blank pointer: before launch the check sees the normal cursor.
    const QString cursorBefore = Probe::state(*stage).cursor;
    QVERIFY2(cursorBefore.startsWith(QLatin1String("visible")), qPrintable(cursorBefore));

    Probe::Watch watch(*stage, stage->directory() + QStringLiteral("/shots"));
    QVERIFY(watch.isStarted());

    QProcessEnvironment extra;
    if (scale != 1.0)
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    ProgramRun run(*stage, QStringLiteral(REDPULSE_BIN), arguments, extra);
    QVERIFY2(run.started(), qPrintable(run.errorString()));

    qint64 actedAt = -1;
    if (action != Action::None) {
        QVERIFY(run.waitUntil(actAt));
        if (action == Action::Input) {
            // Only a focused window under the pointer makes the input a test of the program.
            const Probe::State state = Probe::state(*stage);
            QVERIFY(state.focusIn);
            QVERIFY(state.pointerIn);
            for (const QString &key : QStringList {"Escape", "q", "space", "Return"})
                QVERIFY(Probe::key(*stage, key));
            for (const int button : {1, 2, 3})
                QVERIFY(Probe::click(*stage, button));
        } else if (action == Action::Close) {
            actedAt = closeAsItsUser(*stage, run);
            if (QTest::currentTestFailed())
                return;
        } else {
            actedAt = Stage::now();
            QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
        }
    }

    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    QVERIFY2(watch.waitForEnd(), "the window did not go away");
    qInfo("ended after %lld ms: %s", run.took(), qPrintable(run.status()));

    if (action == Action::Terminate)
        checkKilledBy(run, SIGTERM);
    else
        checkExit(run);
    if (actedAt >= 0)
        checkEndedSoonAfter(run, actedAt);
    if (sound) {
        checkOutput(run);
    } else if (!run.errors().isEmpty()) {
        qInfo("without a sound server the toolkit says: %s", run.errors().trimmed().constData());
        QVERIFY(run.output().isEmpty());
    }
    if (QTest::currentTestFailed())
        return;

    FrameChecks checks;
    checks.screen = screen;
    checks.scale = scale;
    // A run cut short after 4 s has fewer screenshots than a whole one.
    checks.fewest = actedAt >= 0 ? 40 : 100;
    checks.appearedAt = watch.appearedAt();
    checks.limit = actedAt < 0;
    checks.gaps = watch.gaps();
    QVERIFY2(framesCounted(checks.gaps), "no frames reached the screen");
    FrameSummary summary;
    checkFrames(watch.shots(), run.launchedAt(), run.endedAt(), checks, &summary);
    if (QTest::currentTestFailed())
        return;

    if (sound && actedAt < 0) {
        checkSound(*stage, run.launchedAt(), summary.firstShownBy, run.endedAt());
    } else if (sound) {
        // It was cut short while the sound was still playing.
        checkPlayingAt(*stage, actedAt, QStringLiteral("the end"));
    }
}

// Without a window manager nobody makes the window full screen: the toolkit's xcb platform
// leaves it at its own default size (the -geometry row covers that case).
void TestBehaviour::withoutWindowManager()
{
    StageSetup setup;
    setup.desktop = nullptr;
    setup.sound.reset();
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    ProgramRun run(*stage, QStringLiteral(REDPULSE_BIN));
    QVERIFY2(run.started(), qPrintable(run.errorString()));
    const Probe::State state = Probe::waitForWindow(*stage);
    QVERIFY(state.window);
    qInfo("window without a window manager: %s", qPrintable(state.geometry));
    QVERIFY(state.geometry != fullScreenGeometry(stage->screenSize()));
}

// The run ends on the first frame with more than 15000 ms on the window's clock, not on one with
// exactly 15000. With the program's monotonic clock stepping in whole seconds, a frame is painted
// at each step: at 1000 ms (diameter 200) and then each second; 15000 ms is painted and shown for
// a second, and 16000 ms ends the run, 15 s after the first step.
void TestBehaviour::limitIsStrict()
{
    StageSetup setup;
    setup.sound.reset(); // the sound's own timing runs on the same clock
    const auto stage = Test::startStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    Probe::Watch watch(*stage, stage->directory() + QStringLiteral("/shots"));
    QVERIFY(watch.isStarted());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(STEPPED_CLOCK));
    ProgramRun run(*stage, QStringLiteral(REDPULSE_BIN), {}, extra);
    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    QVERIFY(watch.waitForEnd());
    checkExit(run);
    if (QTest::currentTestFailed())
        return;

    // The window's clock started on a whole second and reads whole seconds: its frames show 200
    // in the odd seconds after that start and 0 in the even ones. The parity tells which of the
    // two seconds around the launch it started on, however late the first frame came.
    struct Seen
    {
        qint64 at;
        int diameter;
    };
    QList<Seen> seen;
    // The window may be seen mapped before its first frame, as checkFrames() allows.
    int leading = 0;
    for (const Shot &shot : watch.shots()) {
        const int d = matchingDiameter(QImage(shot.file));
        if (d < 0 && seen.isEmpty() && ++leading <= FrameChecks().leading)
            continue;
        QVERIFY2(d == 0 || d == 200,
            qPrintable(QStringLiteral("diameter %1 in %2").arg(d).arg(shot.line)));
        seen.append({shot.at(), d});
    }
    QVERIFY2(seen.size() >= 20, qPrintable(QStringLiteral("%1 screenshots").arg(seen.size())));

    const qint64 launchedAt = run.launchedAt();
    qint64 start = -1;
    int fewestWrong = int(seen.size()) + 1;
    int judged = 0;
    for (qint64 candidate = launchedAt / 1000 * 1000; candidate <= launchedAt + 1000;
         candidate += 1000) {
        int wrong = 0;
        int count = 0;
        for (const Seen &shot : qAsConst(seen)) {
            // A screenshot just after a step may still show the frame painted before it.
            if (shot.at < candidate || (shot.at - candidate) % 1000 < 150)
                continue;
            ++count;
            const bool odd = (shot.at - candidate) / 1000 % 2 == 1;
            if (shot.diameter != (odd ? 200 : 0))
                ++wrong;
        }
        if (wrong < fewestWrong) {
            fewestWrong = wrong;
            judged = count;
            start = candidate;
        }
    }
    QVERIFY2(judged >= 20 && fewestWrong <= judged / 10,
        qPrintable(
            QStringLiteral("%1 of %2 screenshots off the steps").arg(fewestWrong).arg(judged)));

    // Quitting on the first frame past 15000 ms ends the run as the clock reads 16000 ms, within a
    // frame and the teardown; quitting at 15000 ms would end it a second sooner, and a limit of
    // 16000 ms a second later.
    const qint64 after = run.endedAt() - start;
    qInfo("%d screenshots, the run ended %lld ms after its clock started", int(seen.size()), after);
    const qint64 earliest = Bounds::limit + Bounds::steppedClockStep;
    const qint64 latest = earliest + Bounds::unseenFrameGap + Bounds::teardown;
    QVERIFY2(after >= earliest && after <= latest,
        qPrintable(QStringLiteral("ended %1 ms after the clock started, not %2 to %3")
                       .arg(after)
                       .arg(earliest)
                       .arg(latest)));
}

QTEST_MAIN(TestBehaviour)
#include "tst_behaviour.moc"

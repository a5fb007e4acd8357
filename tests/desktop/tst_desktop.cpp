// The built program on a real desktop (X server, window manager, sound server), run as a
// desktop runs it and checked only from outside its process: by screenshots, the pointer's
// cursor image, the sound sink's recording, the exit status and the output streams.
#include "bounds.h"
#include "checks/framechecks.h"
#include "checks/runend.h"
#include "checks/soundmatch.h"
#include "framematch/framematch.h"
#include "probe/probeclient.h"
#include "stage/fixture.h"
#include "stage/programrun.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <numeric>
#include <sys/types.h>

namespace {

enum class Action { None, Input, Close, Terminate };

const qint64 actAt = 4000; // while the sound still plays

} // namespace

Q_DECLARE_METATYPE(Action)

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void withoutWindowManager();
    void limitIsStrict();
};

void TestDesktop::run_data()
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

void TestDesktop::run()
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
            actedAt = monotonicNow();
            QCOMPARE(::kill(pid_t(run.pid()), SIGTERM), 0);
        }
    }

    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    QVERIFY2(watch.waitForEnd(), "the window did not go away");
    qInfo("ended after %lld ms: %s", run.took(), qPrintable(run.status()));

    if (action == Action::Terminate)
        checkKilledBy(run.result(), SIGTERM);
    else
        checkExit(run.result());
    if (actedAt >= 0)
        checkEndedSoonAfter(run.result(), actedAt);
    if (sound) {
        checkOutput(run.result());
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
        checkSound(stage->recorded(), run.launchedAt(), run.launchedAt() + summary.clock.zero,
            run.endedAt());
    } else if (sound) {
        // It was cut short while the sound was still playing.
        checkPlayingAt(stage->recorded(), actedAt, QStringLiteral("the end"));
    }
}

// Without a window manager nobody makes the window full screen: the toolkit's xcb platform
// leaves it at its own default size (the -geometry row covers that case).
void TestDesktop::withoutWindowManager()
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

// The step divides the limit, and the end it gives is told from the unseen limit's timer.
static_assert(Bounds::limit % Bounds::steppedClockStep == 0);
static_assert(Bounds::steppedClockStep % Bounds::period != 0);
static_assert(
    Bounds::steppedClockStep + Bounds::unseenFrameGap + Bounds::teardown < Bounds::unseenLimit);

// The run ends on the first frame with more than 15000 ms on the window's clock: not on one with
// exactly 15000, nor only by the unseen limit's timer. The preload steps the window's clock alone,
// by Bounds::steppedClockStep (500 ms) from its start, so its frames show (k * 500) mod 400: 0,
// 100, 200 and 300 in turn, each for a step; 15000 ms is painted for a whole step, and the frame
// at 15500 ms ends the run. The toolkit's timers and the sound keep the real clock: the unseen
// limit would end it at 16000 ms, a quit at exactly the limit at 15000 ms.
void TestDesktop::limitIsStrict()
{
    const qint64 step = Bounds::steppedClockStep;
    // The steps' diameters, which repeat every `cycle` ms of the clock.
    const qint64 cycle = step * Bounds::period / std::gcd(step, Bounds::period);
    QSet<int> stepDiameters;
    for (qint64 s = 0; s < cycle; s += step)
        stepDiameters.insert(int(s % Bounds::period));
    const auto stage = Test::startStage(StageSetup());
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    Probe::Watch watch(*stage, stage->directory() + QStringLiteral("/shots"));
    QVERIFY(watch.isStarted());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(STEPPED_CLOCK));
    ProgramRun run(*stage, QStringLiteral(REDPULSE_BIN), {}, extra);
    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    QVERIFY2(watch.waitForEnd(), "the window did not go away");
    checkExit(run.result());
    checkOutput(run.result());
    if (QTest::currentTestFailed())
        return;

    FrameChecks checks;
    checks.gaps = watch.gaps();
    QVERIFY2(framesCounted(checks.gaps), "no frames reached the screen");
    const qint64 appeared = watch.appearedAt();
    QVERIFY(appeared >= 0);
    struct Seen
    {
        qint64 from;
        qint64 to;
        qint64 gap;
        int diameter;
    };
    QList<Seen> seen;
    QHash<QString, int> matched; // a dense watch names a file again for an unchanged screen
    // The window may be seen mapped before its first frame, as checkFrames() allows.
    int leading = 0;
    for (const Shot &shot : watch.shots()) {
        if (!matched.contains(shot.file))
            matched.insert(shot.file, matchingDiameter(QImage(shot.file)));
        const int d = matched.value(shot.file);
        if (d < 0 && seen.isEmpty() && ++leading <= checks.leading)
            continue;
        QVERIFY2(stepDiameters.contains(d),
            qPrintable(QStringLiteral("diameter %1 in %2").arg(d).arg(shot.line)));
        seen.append({shot.from, shot.to, frameGapAt(checks, shot.from), d});
    }
    QVERIFY2(seen.size() >= 100, qPrintable(QStringLiteral("%1 screenshots").arg(seen.size())));

    // A shot of diameter d shows the step s (s mod 400 = d) of a clock started at z: its frame
    // was painted no sooner than z + s and before the grab read its pixels, and the next step's
    // frame, painted within a frame gap of z + s + step and on screen within another, had not
    // reached the screen when the grab began. The zeros between launch and the window's
    // appearance that every shot allows are the clock's.
    const auto shownStep = [&](const Seen &shot, qint64 zero) {
        qint64 s = -1;
        for (qint64 t = 0; t <= shot.to - zero; t += step) {
            if (t % Bounds::period == shot.diameter)
                s = t;
        }
        return s >= 0 && zero + s + step + 2 * shot.gap > shot.from ? s : -1;
    };
    qint64 earliest = -1, latest = -1;
    for (qint64 zero = run.launchedAt(); zero <= appeared; ++zero) {
        if (std::all_of(seen.cbegin(), seen.cend(),
                [&](const Seen &shot) { return shownStep(shot, zero) >= 0; })) {
            if (earliest < 0)
                earliest = zero;
            latest = zero;
        }
    }
    QVERIFY2(earliest >= 0,
        qPrintable(QStringLiteral("no clock zero from launch to the window's appearance fits "
                                  "the %1 screenshots' steps of %2 ms")
                       .arg(seen.size())
                       .arg(step)));

    // No frame is shown after the first step past the limit (whose own frame may be gone with
    // the window before a grab sees it), and the run ends with that step: within a frame gap
    // (to the paint that reads it) and the teardown.
    const qint64 last = shownStep(seen.last(), latest);
    const qint64 gap = frameGapAt(checks, run.endedAt());
    const qint64 soonest = run.endedAt() - latest;
    const qint64 latestAfter = run.endedAt() - earliest;
    qInfo("%d screenshots, the clock's zero %lld to %lld ms after launch, the last frame shown at "
          "%lld ms on it; ended %lld to %lld ms after the zero, frame gap %lld ms",
        int(seen.size()), earliest - run.launchedAt(), latest - run.launchedAt(), last, soonest,
        latestAfter, gap);
    QVERIFY2(last <= Bounds::limit + step,
        qPrintable(QStringLiteral("a frame shown at %1 ms on the clock").arg(last)));
    const qint64 from = Bounds::limit + step;
    const qint64 to = from + gap + Bounds::teardown;
    QVERIFY2(latestAfter >= from && soonest <= to,
        qPrintable(QStringLiteral("ended %1 to %2 ms after the clock's zero, not %3 to %4")
                       .arg(soonest)
                       .arg(latestAfter)
                       .arg(from)
                       .arg(to)));
    checkSound(stage->recorded(), run.launchedAt(), latest, run.endedAt());
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"

// The clock's recovery and the period's fit (framematch.h) on synthetic runs (clockfitsim.h): a
// right program passes whatever its start-up latency and screenshot timing, and each fault is
// told.
#include "bounds.h"
#include "clockfitsim.h"
#include "framematch/framematch.h"

#include <QtTest>

#include <cmath>

class TestClockFit : public QObject
{
    Q_OBJECT

private slots:
    void clock_data();
    void clock();
    void period_data();
    void period();
};

// The clock's recovery from a run's screenshots, on synthetic runs: a right program passes
// whatever its start-up latency and screenshot timing, and each fault is told.
void TestClockFit::clock_data()
{
    QTest::addColumn<SimulatedProgram>("program");
    QTest::addColumn<QString>("fault"); // a part of the verdict, or empty for none

    const SimulatedProgram right;
    QTest::newRow("right") << right << QString();
    // A compositor that shows each frame a while after it was painted, longer than a grab and a
    // frame gap: the run looks as if it ended before its limit, so only the program's own
    // frames (its window, its committed buffers) can be judged on its clock.
    SimulatedProgram composited = right;
    composited.lateEvery = 1;
    composited.late = 150;
    QTest::newRow("right, every frame shown 150 ms late")
        << composited << QStringLiteral("before the limit");
    SimulatedProgram slowStart = right;
    slowStart.zero = 380; // start-up close to a period
    QTest::newRow("right, slow start-up") << slowStart << QString();
    // Every frame reaching the screen a while after its clock was read (less than a grab, a
    // frame gap and the teardown): the zero found is as late.
    SimulatedProgram lateShots = right;
    lateShots.lateEvery = 1;
    lateShots.late = 20;
    QTest::newRow("right, frames on screen 20 ms after their paint") << lateShots << QString();
    // A few frames held up between their clock's read and the screen, longer than a grab, and
    // the next frame late after them.
    SimulatedProgram held = right;
    held.heldEvery = 20;
    held.held = 6;
    held.stall = 14;
    QTest::newRow("right, a few frames reaching the screen late under load") << held << QString();
    SimulatedProgram slowFrames = right;
    slowFrames.gap = 40;
    QTest::newRow("right, slow frames") << slowFrames << QString();

    SimulatedProgram lateLimit = right;
    lateLimit.limit = 15050;
    QTest::newRow("late limit") << lateLimit << QStringLiteral("past the limit");
    SimulatedProgram earlyLimit = right;
    earlyLimit.limit = 14950;
    QTest::newRow("early limit") << earlyLimit << QStringLiteral("before the limit");
    SimulatedProgram slow = right;
    slow.rate = 0.9975;
    QTest::newRow("clock 0.25% slow") << slow << QStringLiteral("no clock zero fits");
    SimulatedProgram longPeriod = right;
    longPeriod.period = 401;
    QTest::newRow("period 401 ms") << longPeriod << QStringLiteral("no clock zero fits");
    SimulatedProgram stale = right;
    stale.lateEvery = 7;
    stale.late = 60; // a frame shown far longer than the run's frames last
    QTest::newRow("stale frames") << stale << QStringLiteral("no clock zero fits");
    // The clock started a period before launch, as a zero 400 ms off would say.
    SimulatedProgram beforeLaunch = right;
    beforeLaunch.zero = -280;
    QTest::newRow("k off by one: zero before launch")
        << beforeLaunch << QStringLiteral("no clock zero between launch");
    SimulatedProgram slowTeardown = right;
    slowTeardown.teardown = Bounds::teardown + 20;
    QTest::newRow("slow end") << slowTeardown << QStringLiteral("more than a frame gap");
}

void TestClockFit::clock()
{
    QFETCH(SimulatedProgram, program);
    QFETCH(QString, fault);
    SimulatedRun run = simulate(program);
    // The frame gap as the run shows it.
    const qint64 gap = run.gap;
    for (Sample &sample : run.samples)
        sample.gap = gap;
    markLastFrame(&run.samples);
    const ClockFit fit = recoverClock(run.samples, 0, run.appearedAt, run.endedAt);
    const QString verdict = clockFault(fit, gap, true, run.endedAt);
    qInfo("%d samples; zero %lld to %lld (%d candidates), last frame %lld; %s", run.samples.size(),
        fit.earliestZero, fit.zero, fit.candidates, fit.lastTime,
        verdict.isEmpty() ? "right" : qPrintable(verdict));
    if (fault.isEmpty()) {
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        // The zero found is the clock's, to within a grab, a frame and the frames' delay.
        QVERIFY(fit.earliestZero <= program.zero + program.late && program.zero <= fit.zero);
        QVERIFY(fit.zero - program.zero <= program.grab + run.gap + program.late);
    } else {
        QVERIFY2(verdict.contains(fault), qPrintable(verdict));
    }
}

void TestClockFit::period_data()
{
    QTest::addColumn<SimulatedProgram>("program");
    QTest::addColumn<double>("period"); // the period the disc follows in time

    const auto late = [](int every, qint64 by, qint64 lateFor) {
        SimulatedProgram program;
        program.lateEvery = every;
        program.late = by;
        program.lateFor = lateFor;
        return program;
    };
    // How desktops show the frames: each with the right clock, and with a 401 ms period. A
    // compositor still busy after start-up shows the first frames later than the rest, for
    // about a tenth of the run (the fit's arc holds nine in ten).
    const QVector<QPair<QString, SimulatedProgram>> shown = {
        {QStringLiteral("plain"), SimulatedProgram()},
        {QStringLiteral("frames 17 ms later for the first 2 s"), late(1, 17, 2000)},
        {QStringLiteral("every tenth frame shown 150 ms late"), late(10, 150, 0)},
    };
    for (const auto &[name, program] : shown) {
        QTest::newRow(qPrintable(QStringLiteral("right, ") + name)) << program << 400.0;
        SimulatedProgram longPeriod = program;
        longPeriod.period = 401;
        QTest::newRow(qPrintable(QStringLiteral("period 401 ms, ") + name)) << longPeriod << 401.0;
    }

    // Frames every 25 ms, as on a busy machine, place the period less closely, and a right one
    // within that.
    SimulatedProgram loaded;
    loaded.gap = 25;
    QTest::newRow("right, frames 25 ms apart") << loaded << 400.0;
    SimulatedProgram slow;
    slow.rate = 0.9975;
    QTest::newRow("clock 0.25% slow") << slow << 400 / 0.9975;
    SimulatedProgram fast;
    fast.rate = 1.0025;
    QTest::newRow("clock 0.25% fast") << fast << 400 / 1.0025;
    // Growing 0.3% too fast: a pulse of 398.8 ms.
    SimulatedProgram quick;
    quick.rate = 1.003;
    QTest::newRow("disc 0.3% too fast") << quick << 400 / 1.003;
}

void TestClockFit::period()
{
    QFETCH(SimulatedProgram, program);
    QFETCH(double, period);
    SimulatedRun run = simulate(program);
    for (Sample &sample : run.samples)
        sample.gap = run.gap;
    const SawtoothFit fit = fitSawtooth(run.samples);
    const double tolerance = periodTolerance(run.samples);
    const QString verdict = periodFault(fit, tolerance);
    qInfo("period %.2f ms, arc %.1f ms, tolerance %.3f ms; %s", fit.period, fit.spread, tolerance,
        verdict.isEmpty() ? "right" : qPrintable(verdict));
    // The fit finds the disc's own period, and only the pulse's passes: the tolerance follows
    // from the frames' timing, not from the fit.
    QVERIFY2(std::abs(fit.period - period) <= tolerance, qPrintable(QString::number(fit.period)));
    QCOMPARE(verdict.isEmpty(), std::abs(period - Bounds::period) < 1e-9);
}

QTEST_GUILESS_MAIN(TestClockFit)
#include "tst_clockfit.moc"

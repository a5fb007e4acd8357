#include "framematch/discshape.h"
#include "framematch/framematch.h"
#include "window.h"

#include <QtTest>

#include <QEventLoop>
#include <QScreen>
#include <QTimer>

// The suites hold the program to figures of their own (bounds.h); the program's must agree.
static_assert(Window::limit == Bounds::limit, "the program's time limit is not the suites'");
static_assert(Window::period == Bounds::period, "the program's period is not the suites'");
static_assert(Window::unseenLimit == Bounds::unseenLimit,
    "the program's limit out of sight is not the suites'");

static QSet<QRgb> colours(const QImage &image)
{
    QSet<QRgb> found;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            found.insert(line[x] | 0xff000000);
    }
    return found;
}

// Counts the repaint requests a window gets, and the longest time between two.
class UpdateCounter : public QObject
{
public:
    int count = 0;
    qint64 longest = 0;
    QElapsedTimer *clock = nullptr; // times the requests, when set
    qint64 last = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            ++count;
            if (clock) {
                const qint64 at = clock->elapsed();
                if (last >= 0)
                    longest = qMax(longest, at - last);
                last = at;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void keepsRunningBeforeTheLimit();
    void clock_data();
    void clock();
    void period_data();
    void period();
};

namespace {

// A program's run as a desktop would show it: the clock starts `zero` ms after launch and is
// read as `rate` ms per ms, each frame is painted `gap` ms after the one before from `first` on
// and shows `d = t mod period`, until the first frame past `limit`; the run ends `teardown` ms
// after that frame. Every `heldEvery`th frame reaches the screen `held` ms after its clock was
// read and the next is read `stall` ms after it arrived (a paint preempted under load); the rest
// reach it at once. Screenshots every `interval` ms take `grab` ms each and show the latest
// frame on screen at their start, `late` ms later for every `lateEvery`th of them (those
// `lateFor` ms after the window appeared, where set), and every `slowGrabEvery`th takes
// `slowGrab` ms, the next starting after it; from `dense` on they are taken back to back.
struct Program
{
    qint64 zero = 120;
    double rate = 1.0;
    qint64 period = 400;
    qint64 limit = 15000;
    qint64 first = 20; // on the clock
    qint64 gap = 7;
    qint64 teardown = 20;
    qint64 interval = 47;
    qint64 grab = 4;
    qint64 dense = 14700; // after the window appeared
    int lateEvery = 0;
    qint64 late = 0;
    qint64 lateFor = 0;
    int slowGrabEvery = 0;
    qint64 slowGrab = 0;
    int heldEvery = 0;
    qint64 held = 0;
    qint64 stall = 0;
    int offCentre = 0; // diameters shown off by this many (a wrong frame would not match)
};

struct SimulatedRun
{
    QVector<Sample> samples;
    qint64 appearedAt = 0;
    qint64 endedAt = 0;
    qint64 gap = 0; // the longest time between two frames reaching the screen
};

SimulatedRun simulate(const Program &program)
{
    // When frames reach the screen, after launch, and the clock times they show.
    QVector<qint64> paints, times;
    SimulatedRun run;
    for (qint64 at = program.zero + program.first;;) {
        const auto t = qint64(double(at - program.zero) * program.rate);
        const bool held = program.heldEvery && times.size() % program.heldEvery == 0;
        const qint64 arrival = held ? at + program.held : at;
        if (!paints.isEmpty())
            run.gap = qMax(run.gap, arrival - paints.last());
        paints.append(arrival);
        times.append(t);
        if (t > program.limit)
            break;
        at = held ? arrival + program.stall : at + program.gap;
    }
    run.appearedAt = program.zero + program.first / 2;
    run.endedAt = paints.last() + program.teardown;
    int n = 0;
    for (qint64 from = run.appearedAt;; ++n) {
        const qint64 grab = program.slowGrabEvery && n % program.slowGrabEvery == 0
            ? program.slowGrab
            : program.grab;
        if (from + grab >= run.endedAt)
            break;
        const bool late = program.lateEvery && n % program.lateEvery == 0
            && (!program.lateFor || from < run.appearedAt + program.lateFor);
        const qint64 shownAt = late ? from - program.late : from;
        int latest = -1;
        for (int i = 0; i < paints.size() && paints.at(i) <= shownAt; ++i)
            latest = i;
        if (latest >= 0) {
            const int d = int(times.at(latest) % program.period) + program.offCentre;
            run.samples.append({from + grab / 2, d, from, from + grab});
        }
        from += from >= run.appearedAt + program.dense ? grab : qMax(grab, program.interval);
    }
    return run;
}

} // namespace

Q_DECLARE_METATYPE(Program)

void TestFrame::frames_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("800x600") << QSize(800, 600);
    QTest::newRow("odd 641x481") << QSize(641, 481);
    QTest::newRow("small 300x200, disc clipped") << QSize(300, 200);
    QTest::newRow("tall 120x700") << QSize(120, 700);
}

void TestFrame::frames()
{
    QFETCH(QSize, size);

    QElapsedTimer clock;
    clock.start();
    Window window;
    UpdateCounter updates;
    updates.clock = &clock;
    window.installEventFilter(&updates);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QScreen *screen = window.screen();
    QSet<int> seen;
    QVector<Sample> samples;
    // Enough grabs for the checks below even when each one is slow (instrumented builds).
    while (clock.elapsed() < 1300 || samples.size() < 40) {
        QTest::qWait(7);
        const qint64 from = clock.elapsed();
        const QImage frame
            = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const qint64 to = clock.elapsed();
        QCOMPARE(frame.size(), size);

        QSet<QRgb> used = colours(frame);
        used.remove(qRgb(255, 255, 255));
        used.remove(qRgb(170, 0, 0));
        QVERIFY2(used.isEmpty(), "a colour other than white and the pulse colour");

        const QRect bounds = redBounds(frame);
        QVERIFY2(bounds.width() <= 400 && bounds.height() <= 400,
            qPrintable(
                QStringLiteral("disc bounds %1x%2").arg(bounds.width()).arg(bounds.height())));

        int highest = -1;
        const int d = matchingDiameter(frame, 1, &highest);
        QVERIFY2(d >= 0, "frame equals no true frame");
        const QString shape = discShapeFault(frame, 1, d);
        QVERIFY2(shape.isEmpty(), qPrintable(shape));
        seen.insert(d);
        samples.append({(from + to) / 2, d, from, to, 0, highest - d});
    }
    for (Sample &sample : samples)
        sample.gap = updates.longest;

    // The disc grows with the clock: one clock zero fits every grab, given its span and the
    // longest time between two frames. A second is too short to fit the period; the whole runs
    // on a desktop do that.
    QVERIFY2(
        seen.size() > 20, qPrintable(QStringLiteral("only %1 distinct frames").arg(seen.size())));
    const ClockFit fit = recoverClock(samples, 0, samples.first().to, -1);
    qInfo("%d grabs, frame gap %lld ms, grabs late by up to %lld ms, %d misfits", samples.size(),
        updates.longest, fit.worstLateness, fit.misfits);
    QVERIFY2(fit.fitted,
        qPrintable(QStringLiteral("no clock zero fits %1 of the grabs").arg(fit.misfits)));
}

// Before the limit the window keeps painting and does not quit: an event loop of our own, which
// a quit would end at once (or not start), runs until its own timer ends it.
void TestFrame::keepsRunningBeforeTheLimit()
{
    Window window;
    UpdateCounter updates;
    window.installEventFilter(&updates);
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QEventLoop loop;
    const int timedOut = 42;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(timedOut); });
    timer.start(500);
    const int exited = loop.exec();
    QCOMPARE(exited, timedOut);
    QVERIFY2(updates.count >= 5,
        qPrintable(QStringLiteral("only %1 frames requested in 0.5 s").arg(updates.count)));
    QVERIFY(window.isVisible());
}

// The clock's recovery from a run's screenshots, on synthetic runs: a right program passes
// whatever its start-up latency and screenshot timing, and each fault is told.
void TestFrame::clock_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<QString>("fault"); // a part of the verdict, or empty for none

    const Program right;
    QTest::newRow("right") << right << QString();
    // A compositor that shows each frame a while after it was painted, longer than a grab and a
    // frame gap: the run looks as if it ended before its limit, so only the program's own
    // frames (its window, its committed buffers) can be judged on its clock.
    Program composited = right;
    composited.lateEvery = 1;
    composited.late = 150;
    QTest::newRow("right, every frame shown 150 ms late")
        << composited << QStringLiteral("before the limit");
    Program slowStart = right;
    slowStart.zero = 380; // start-up close to a period
    QTest::newRow("right, slow start-up") << slowStart << QString();
    // Every frame reaching the screen a while after its clock was read (less than a grab, a
    // frame gap and the teardown): the zero found is as late.
    Program lateShots = right;
    lateShots.lateEvery = 1;
    lateShots.late = 20;
    QTest::newRow("right, frames on screen 20 ms after their paint") << lateShots << QString();
    // A few frames held up between their clock's read and the screen, longer than a grab, and
    // the next frame late after them.
    Program held = right;
    held.heldEvery = 20;
    held.held = 6;
    held.stall = 14;
    QTest::newRow("right, a few frames reaching the screen late under load") << held << QString();
    Program slowFrames = right;
    slowFrames.gap = 40;
    QTest::newRow("right, slow frames") << slowFrames << QString();

    Program lateLimit = right;
    lateLimit.limit = 15050;
    QTest::newRow("late limit") << lateLimit << QStringLiteral("past the limit");
    Program earlyLimit = right;
    earlyLimit.limit = 14950;
    QTest::newRow("early limit") << earlyLimit << QStringLiteral("before the limit");
    Program slow = right;
    slow.rate = 0.9975;
    QTest::newRow("clock 0.25% slow") << slow << QStringLiteral("no clock zero fits");
    Program longPeriod = right;
    longPeriod.period = 401;
    QTest::newRow("period 401 ms") << longPeriod << QStringLiteral("no clock zero fits");
    Program stale = right;
    stale.lateEvery = 7;
    stale.late = 60; // a frame shown far longer than the run's frames last
    QTest::newRow("stale frames") << stale << QStringLiteral("no clock zero fits");
    // The clock started a period before launch, as a zero 400 ms off would say.
    Program beforeLaunch = right;
    beforeLaunch.zero = -280;
    QTest::newRow("k off by one: zero before launch")
        << beforeLaunch << QStringLiteral("no clock zero between launch");
    Program slowTeardown = right;
    slowTeardown.teardown = Bounds::teardown + 20;
    QTest::newRow("slow end") << slowTeardown << QStringLiteral("more than a frame gap");
}

void TestFrame::clock()
{
    QFETCH(Program, program);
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

void TestFrame::period_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<double>("period"); // the period the disc follows in time

    const auto late = [](int every, qint64 by, qint64 lateFor) {
        Program program;
        program.lateEvery = every;
        program.late = by;
        program.lateFor = lateFor;
        return program;
    };
    // How desktops show the frames: each with the right clock, and with a 401 ms period. A
    // compositor still busy after start-up shows the first frames later than the rest, for
    // about a tenth of the run (the fit's arc holds nine in ten).
    const QVector<QPair<QString, Program>> shown = {
        {QStringLiteral("plain"), Program()},
        {QStringLiteral("frames 17 ms later for the first 2 s"), late(1, 17, 2000)},
        {QStringLiteral("every tenth frame shown 150 ms late"), late(10, 150, 0)},
    };
    for (const auto &[name, program] : shown) {
        QTest::newRow(qPrintable(QStringLiteral("right, ") + name)) << program << 400.0;
        Program longPeriod = program;
        longPeriod.period = 401;
        QTest::newRow(qPrintable(QStringLiteral("period 401 ms, ") + name)) << longPeriod << 401.0;
    }

    // Frames every 25 ms, as on a busy machine, place the period less closely, and a right one
    // within that.
    Program loaded;
    loaded.gap = 25;
    QTest::newRow("right, frames 25 ms apart") << loaded << 400.0;
    Program slow;
    slow.rate = 0.9975;
    QTest::newRow("clock 0.25% slow") << slow << 400 / 0.9975;
    Program fast;
    fast.rate = 1.0025;
    QTest::newRow("clock 0.25% fast") << fast << 400 / 1.0025;
    // Growing 0.3% too fast: a pulse of 398.8 ms.
    Program quick;
    quick.rate = 1.003;
    QTest::newRow("disc 0.3% too fast") << quick << 400 / 1.003;
}

void TestFrame::period()
{
    QFETCH(Program, program);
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

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"

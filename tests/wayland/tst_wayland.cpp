// The built program on real Wayland desktops (headless weston with its desktop or kiosk shell,
// and the scaled outputs of sway and kwin_wayland, each with the stage's sound server), natively
// through Qt's wayland platform and through XWayland, checked from outside its process: by the
// compositor's screenshots and close request, the sound sink's recording, the exit status and the
// output streams.
#include "bounds.h"
#include "checks/runend.h"
#include "checks/soundmatch.h"
#include "checks/watched.h"
#include "framematch/framematch.h"
#include "stage/fixture.h"
#include "stage/programrun.h"
#include "stage/watchedrun.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include <QPainter>
#include <QtTest>

Q_DECLARE_METATYPE(const Desktop *)
Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(Shell)

namespace {

const QSize defaultOutput(1024, 768);
const qint64 closeAt = 2000; // after launch: the window is up, the sound still plays

// Where the shell may put the top of a full-screen window, in device pixels. weston 14's desktop
// shell puts it below its 32-pixel panel when the window commits a second frame before the
// shell's next configure, as Qt's plugin may, and at the output's top otherwise; weston 10's
// desktop shell and the kiosk shell always at the top (README, Known behaviour).
QVector<int> windowTops(const WaylandStage &stage)
{
    if (stage.shell() == Shell::Desktop && Desktops::westonMajor() >= 14)
        return {0, qRound(32 * stage.scale())};
    return {0};
}

// A case's stage on `compositor`, natively or on its XWayland, with the cases' output.
StageSetup onDefaultOutput(const Desktop *compositor, Session session)
{
    StageSetup setup = StageSetup::wayland(compositor, session);
    setup.screen = defaultOutput;
    return setup;
}

// How a run of the teardown case ends: by its own limit, or closed by the compositor as soon as
// it has the window.
enum class End { Limit, Closed };

// One case's fixture: its desktop and one run of the program on it, watched (stage/watchedrun.h).
struct Fixture
{
    // A failed case leaves the compositor's log, the recording and its screenshots.
    Test::StagePtr<WaylandStage> stage;
    std::unique_ptr<WatchedRun> watched;

    explicit Fixture(const StageSetup &setup)
        : stage(Test::startWaylandStage(setup))
    { }

    // The program's run on the started stage.
    bool start()
    {
        if (!stage->isStarted())
            return false;
        qInfo("on %s", qPrintable(stage->version()));
        watched = std::make_unique<WatchedRun>(*stage);
        return watched->started();
    }

    QString errorString() const
    {
        return watched ? watched->run().errorString() : stage->errorString();
    }
    ProgramRun &program() const { return watched->run(); }

    // Its frames (the buffers it committed, natively; its window's own, on XWayland), up to the
    // limit where `limit`; and the output's screenshots, each a true frame below the rows the
    // shell may keep for itself (windowTops()), the same for every one, or where the compositor
    // takes none, its report of the window covering the output.
    void checkFrames(bool limit, int fewest, FrameSummary *summary = nullptr) const
    {
        FrameChecks checks;
        checks.screen = stage->screenSize();
        checks.scale = stage->scale();
        checks.pointer = false; // a Wayland client sees no pointer but its own
        checks.limit = limit;
        checks.fewest = fewest;
        // On XWayland the shell places the window where it places Wayland ones.
        checks.tops = windowTops(*stage);
        checkWatched(watched->seen(), checks, stage->desktop().settleTime, summary);
        if (QTest::currentTestFailed())
            return;
        checkCovers({}, watched->reports(), checks.screen, checks.scale);
        // At a scale by a fraction the compositor resamples the program's frames.
        if (stage->scale() != qRound(stage->scale())) {
            checkCovers(watched->covers(), {}, checks.screen, checks.scale);
            return;
        }
        int top = -1;
        for (const Shot &cover : watched->covers()) {
            const QImage image(cover.file);
            QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("no screenshot: ") + cover.line));
            QCOMPARE(image.size(), stage->screenSize() * qRound(stage->scale()));
            const QVector<int> tops = top >= 0 ? QVector<int> {top} : windowTops(*stage);
            const auto *const shown = std::find_if(tops.begin(), tops.end(),
                [&](int rows) { return diameterBelow(image, rows) >= 0; });
            QVERIFY2(shown != tops.end(),
                qPrintable(QStringLiteral("the output shows no true frame: ") + cover.line));
            top = *shown;
        }
        qInfo("%d screenshots of the output, the window from row %d down",
            int(watched->covers().size()), top);
    }

    // Below the panel only the window's top shows: it must be the top of a true frame, and the
    // rows it hides white, the disc being far from the bottom edge there.
    int diameterBelow(const QImage &image, int rows) const
    {
        if (rows == 0)
            return matchingDiameter(image, stage->scale());
        // The panel's colour, not the window's white, above the window.
        if ((image.pixel(0, 0) & 0xffffff) == 0xffffff)
            return -1;
        QImage window(image.size(), QImage::Format_RGB32);
        window.fill(Qt::white);
        QPainter(&window).drawImage(0, 0, image, 0, rows, image.width(), image.height() - rows);
        return matchingDiameter(window, stage->scale());
    }
};

} // namespace

Q_DECLARE_METATYPE(End)

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void endsOnItsOwn_data();
    void endsOnItsOwn();
    void closing_data();
    void closing();
    void closedWhileExposed();
    void sound_data();
    void sound();
    void placement_data();
    void placement();
    void teardown_data();
    void teardown();
    void compositorGone_data();
    void compositorGone();

private:
    void addSessions();
};

// The cases run on weston, natively and through XWayland; the other compositors are rows of the
// desktops table (tests/desktops), which checks each one's frames, end, close and sound in one
// run, and here they add their scaled outputs only.
static QVector<const Desktop *> bothSessions()
{
    return {&Desktops::weston};
}

void TestWayland::addSessions()
{
    QTest::addColumn<const Desktop *>("compositor");
    QTest::addColumn<Session>("session");
    for (const Desktop *compositor : bothSessions()) {
        const QByteArray name(compositor->program);
        QTest::newRow(name + " native") << compositor << Session::Wayland;
        QTest::newRow(name + " xwayland") << compositor << Session::XWayland;
    }
}

void TestWayland::frames_data()
{
    QTest::addColumn<const Desktop *>("compositor");
    QTest::addColumn<Session>("session");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<Shell>("shell");
    const auto desktop = Shell::Desktop;
    for (const Desktop *compositor : bothSessions()) {
        const QByteArray name(compositor->program);
        QTest::newRow(name + " native")
            << compositor << Session::Wayland << defaultOutput << 1.0 << desktop;
        QTest::newRow(name + " xwayland")
            << compositor << Session::XWayland << defaultOutput << 1.0 << desktop;
    }
    // A HiDPI output, drawn natively at its scale; smaller, so that its screenshots stay quick.
    for (const Desktop *compositor : Desktops::compositors()) {
        if (compositor->scales)
            QTest::newRow(QByteArray(compositor->program) + " native scale 2")
                << compositor << Session::Wayland << QSize(640, 480) << 2.0 << desktop;
        // A scale by a fraction: Qt 5 draws at the next whole scale, which the compositor
        // resamples; only its committed buffers are exact.
        if (compositor->fractionalScales)
            QTest::newRow(QByteArray(compositor->program) + " native scale 1.5")
                << compositor << Session::Wayland << QSize(640, 480) << 1.5 << desktop;
    }
    // weston's kiosk shell has no panel: the window covers the output on every weston.
    const Desktop *weston = &Desktops::weston;
    const auto kiosk = Shell::Kiosk;
    QTest::newRow("weston native kiosk")
        << weston << Session::Wayland << defaultOutput << 1.0 << kiosk;
    QTest::newRow("weston xwayland kiosk")
        << weston << Session::XWayland << defaultOutput << 1.0 << kiosk;
}

// Every frame the program shows is a true frame, pixel for pixel, on its clock, to the one that
// ends the run; and the window covers the whole output (below the panel, where the shell puts it
// there) in the compositor's screenshots.
void TestWayland::frames()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(Session, session);
    QFETCH(QSize, output);
    QFETCH(qreal, scale);
    QFETCH(Shell, shell);
    StageSetup setup = StageSetup::wayland(compositor, session);
    setup.screen = output;
    setup.scale = scale;
    setup.shell = shell;
    Fixture run(setup);
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    if (shell == Shell::Kiosk && Desktops::westonMajor() < 14)
        QSKIP("weston 10's kiosk shell shows no window on an output without a seat (headless)");
    QVERIFY2(run.watched->waitForEnd(), qPrintable(run.watched->errorString()));
    checkExit(run.program().result());
    if (QTest::currentTestFailed())
        return;
    // The scale the compositor gave its output, as it told the program: another is a skip only
    // where its row says it cannot give the scale asked (Cannot::scale), and a failure elsewhere.
    const auto &outputs = run.watched->commits().outputs;
    if (run.watched->byTap() && !outputs.isEmpty()
        && outputs.last().second != int(std::ceil(scale))) {
        const QString gave = QStringLiteral("%1 gave its output %2x%3 at scale %4, not the scale "
                                            "%5 asked")
                                 .arg(run.stage->version())
                                 .arg(outputs.last().first.width())
                                 .arg(outputs.last().first.height())
                                 .arg(outputs.last().second)
                                 .arg(scale);
        QVERIFY2(!compositor->cannot.scale.isEmpty(), qPrintable(gave));
        QSKIP(qPrintable(compositor->cannot.scale + QStringLiteral(": ") + gave));
    }
    run.checkFrames(true, 100);
}

void TestWayland::endsOnItsOwn_data()
{
    addSessions();
}

void TestWayland::endsOnItsOwn()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(Session, session);
    Fixture run(onDefaultOutput(compositor, session));
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    ProgramRun &program = run.program();
    QVERIFY2(run.watched->waitForEnd(), qPrintable(run.watched->errorString()));
    qInfo("ended after %lld ms", program.took());
    checkExit(program.result());
    // Whatever is on standard error is the toolkit's platform layer talking.
    checkOutput(program.result(), "qt.qpa.");
    qInfo("the toolkit says: %s", program.errors().trimmed().replace('\n', " | ").constData());
    if (QTest::currentTestFailed())
        return;
    // On its clock, on the first frame past the limit.
    run.checkFrames(true, 100);
}

void TestWayland::closing_data()
{
    addSessions();
}

// Closed by the compositor, as the desktop does when its user closes the window.
void TestWayland::closing()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(Session, session);
    Fixture run(onDefaultOutput(compositor, session));
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    ProgramRun &program = run.program();
    QVERIFY(program.waitUntil(closeAt));
    QVERIFY2(run.watched->waitForShown(compositor->settleTime + Bounds::shownBeforeClose),
        "ended, or showed no frames, before its close");
    const qint64 askedAt = monotonicNow();
    const QStringList closed = run.stage->closeWindows();
    QVERIFY2(run.watched->waitForEnd(), qPrintable(run.watched->errorString()));
    checkExit(program.result());
    // Natively, from when the tap sent the close on to the program; else from when it was asked.
    const QVector<qint64> &closes = run.watched->commits().closes;
    const qint64 closedAt
        = session == Session::Wayland && !closes.isEmpty() ? closes.first() : askedAt;
    qInfo("closed %lld ms after launch, ended %lld ms later", closedAt - program.launchedAt(),
        program.endedAt() - closedAt);
    checkEndedSoonAfter(program.result(), closedAt);
    if (QTest::currentTestFailed())
        return;
    run.checkFrames(false, 20);

    // The window closed was the program's, in the session under test, and the log says so once,
    // naming the pid the compositor knows it by.
    const QString window = QStringLiteral("%1 window 'redpulse' of pid %2")
                               .arg(session == Session::Wayland ? "Wayland" : "XWayland");
    QCOMPARE(closed, QStringList {window.arg(program.pid())});
    QCOMPARE(run.stage->log().count(
                 QStringLiteral("closed ") + window.arg(run.stage->compositorPidOf(program.pid()))),
        1);
}

// Closed with an expose for the window still queued behind the close, as gnome-shell can send
// them: the window gets the expose after the close took its platform window, and ends as a
// closed run does, soon after the close, not by a crash in painting. The events are queued in the
// program by a preload (closedexposed.cpp), once its window is first exposed.
void TestWayland::closedWhileExposed()
{
    const QString preload = QStringLiteral(CLOSEDEXPOSED);
    if (preload.isEmpty())
        QSKIP("built without Qt's private headers (qtbase5-private-dev)");
    StageSetup setup = StageSetup::wayland();
    setup.screen = defaultOutput;
    const auto stage = Test::startWaylandStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), preload);
    ProgramRun program(*stage, QStringLiteral(REDPULSE_BIN), {}, extra);
    QVERIFY2(program.started(), qPrintable(program.errorString()));
    QVERIFY2(program.waitForEnd(), qPrintable(program.hangReport()));
    checkExit(program.result());
    const QString said = QString::fromLocal8Bit(program.errors());
    const QRegularExpressionMatch queued = QRegularExpression(
        QStringLiteral("^closedexposed: queued at=(\\d+)$"), QRegularExpression::MultilineOption)
                                               .match(said);
    QVERIFY2(
        queued.hasMatch(), qPrintable(QStringLiteral("the window was never exposed: ") + said));
    QVERIFY2(said.contains(QLatin1String("closedexposed: exposed after the close")),
        qPrintable(QStringLiteral("the expose did not reach the closed window: ") + said));
    const qint64 closedAt = queued.captured(1).toLongLong();
    qInfo("closed %lld ms after launch", closedAt - program.launchedAt());
    checkEndedSoonAfter(program.result(), closedAt);
}

void TestWayland::sound_data()
{
    addSessions();
}

// The sound plays once from shortly after launch, as on X11, by soon after the window's first
// frame: it does not depend on the display.
void TestWayland::sound()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(Session, session);
    Fixture run(onDefaultOutput(compositor, session));
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    ProgramRun &program = run.program();
    QVERIFY2(run.watched->waitForEnd(), qPrintable(run.watched->errorString()));
    checkExit(program.result());
    FrameSummary summary;
    run.checkFrames(true, 100, &summary);
    if (QTest::currentTestFailed())
        return;
    checkSound(run.stage->recorded(), program.launchedAt(),
        program.launchedAt() + summary.clock.zero, program.endedAt());
}

void TestWayland::placement_data()
{
    QTest::addColumn<Shell>("shell");
    QTest::addColumn<bool>("twice");
    QTest::newRow("one frame") << Shell::Desktop << false;
    QTest::newRow("two frames") << Shell::Desktop << true;
    QTest::newRow("two frames kiosk") << Shell::Kiosk << true;
}

// Where the shell puts the smallest full-screen client, which has no toolkit: a window below
// weston 14's panel is the compositor's doing, as windowTops() allows for the program's.
void TestWayland::placement()
{
    const QString program = QStringLiteral(XDGFULLSCREEN_BIN);
    if (program.isEmpty())
        QSKIP("built without libwayland-dev and wayland-protocols");
    QFETCH(Shell, shell);
    QFETCH(bool, twice);
    StageSetup setup = StageSetup::wayland();
    setup.screen = defaultOutput;
    setup.shell = shell;
    setup.sound.reset();
    const auto stage = Test::startWaylandStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    const int major = Desktops::westonMajor();
    if (shell == Shell::Kiosk && major < 14)
        QSKIP("weston 10's kiosk shell shows no window on an output without a seat (headless)");
    // As on a desktop its user starts programs on: with the panel up, which weston's shell
    // client draws some time after weston starts (the output is black until then).
    if (shell == Shell::Desktop) {
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QImage image = stage->screenshot();
                         return !image.isNull() && (image.pixel(0, 0) & 0xffffff) != 0;
                     },
                     10000),
            "the desktop shell's panel did not show in 10 s");
    }
    QProcessEnvironment extra;
    if (twice)
        extra.insert(QStringLiteral("SECOND"), QStringLiteral("1"));
    QProcess *client = stage->launch(program, {}, extra);
    QVERIFY2(client->waitForStarted(), qPrintable(client->errorString()));

    // The client's green, from its top row to the output's bottom, once it is on screen.
    const auto green = [](const QImage &image, int x, int y) {
        return (image.pixel(x, y) & 0xffffff) == 0x00ff00;
    };
    QImage shot;
    int top = -1;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     shot = stage->screenshot();
                     const int bottom = shot.height() - 1;
                     if (shot.isNull() || !green(shot, 0, bottom))
                         return false;
                     top = bottom;
                     while (top > 0 && green(shot, 0, top - 1))
                         --top;
                     return true;
                 },
                 10000),
        "the client's window never reached the output's bottom");
    shot.save(stage->directory() + QStringLiteral("/placement.png"));
    for (int y = top; y < shot.height(); ++y) {
        for (int x : {0, shot.width() / 2, shot.width() - 1})
            QVERIFY2(
                green(shot, x, y), qPrintable(QStringLiteral("not green at %1,%2").arg(x).arg(y)));
    }
    const bool belowPanel = shell == Shell::Desktop && twice && major >= 14;
    qInfo("weston %d: the client's window starts at row %d", major, top);
    QCOMPARE(top, belowPanel ? 32 : 0);
    if (belowPanel)
        QVERIFY(!green(shot, 0, 0));
}

void TestWayland::teardown_data()
{
    QTest::addColumn<const Desktop *>("compositor");
    QTest::addColumn<QString>("preload");
    QTest::addColumn<End>("end");
    QTest::addColumn<int>("runs");
    // The plugin's default-queue thread lags after each wake-up to poll, with its lock free, so
    // that the display's destructor stops it while the GUI thread has prepared a read for it.
    // Frame callbacks keep coming until the limit's quit, so the other thread is reading then.
    const QString lag = QStringLiteral(EVENTTHREADLAG);
    QTest::newRow("limit kwin event thread lagging")
        << Desktops::compositor("kwin") << lag << End::Limit << 2;
    QTest::newRow("limit weston event thread lagging")
        << &Desktops::weston << lag << End::Limit << 2;
    // The sound's sample loads late, and the window is closed before it has loaded.
    const QString sample = QStringLiteral(SAMPLELOADLAG);
    QTest::newRow("closed kwin sample loading")
        << Desktops::compositor("kwin") << sample << End::Closed << 3;
    QTest::newRow("closed weston sample loading")
        << &Desktops::weston << sample << End::Closed << 3;
    // The window's buffers are released, and its close delivered, only once the backing store
    // waits for a buffer inside a paint: the close comes as the paint is under way, as sway's can.
    const QString inPaint = QStringLiteral(CLOSEINPAINT);
    QTest::newRow("closed kwin close in paint")
        << Desktops::compositor("kwin") << inPaint << End::Closed << 3;
    QTest::newRow("closed weston close in paint")
        << &Desktops::weston << inPaint << End::Closed << 3;
}

// Runs one after another on one native Wayland desktop, each ended by its limit or closed by the
// compositor, with a library preloaded that only delays the toolkit's own threads, or the
// compositor's events to it, where they race as the program ends: every run ends with 0, by
// itself, in time. A run that has not ended then is aborted for its core, which the failure
// names, as is one that dies.
void TestWayland::teardown()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(QString, preload);
    QFETCH(End, end);
    QFETCH(int, runs);
    if (preload.isEmpty())
        QSKIP("built without the Wayland client library's headers (libwayland-dev)");
    StageSetup setup = StageSetup::wayland(compositor);
    setup.screen = QSize(640, 480);
    const auto stage = Test::startWaylandStage(setup);
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    qInfo("on %s", qPrintable(stage->version()));
    QProcessEnvironment extra;
    if (!preload.isEmpty())
        extra.insert(QStringLiteral("LD_PRELOAD"), preload);

    QStringList took;
    for (int i = 0; i < runs; ++i) {
        const QString which = QStringLiteral("run %1 of %2").arg(i + 1).arg(runs);
        WatchedRun watched(*stage, {}, extra);
        ProgramRun &run = watched.run();
        QVERIFY2(run.started(), qPrintable(run.errorString()));
        if (end == End::Limit) {
            QVERIFY2(watched.waitForEnd(),
                qPrintable(which + QStringLiteral(": ") + watched.errorString()));
        } else {
            // Asked until the close finds this run's window: the last run's may still be
            // shown as it fades out.
            const QString own = QStringLiteral(" of pid %1").arg(run.pid());
            QStringList closed;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             closed = stage->closeWindows();
                             return run.ended()
                                 || std::any_of(closed.begin(), closed.end(),
                                     [&](const QString &window) { return window.endsWith(own); });
                         },
                         10000)
                    && !run.ended(),
                qPrintable(which + QStringLiteral(": no window of it to close in 10 s; ")
                    + (run.ended() ? run.status() : QStringLiteral("running"))));
            QVERIFY2(watched.waitForEnd(),
                qPrintable(which + QStringLiteral(", closed: ") + watched.errorString()));
        }
        checkExit(run.result(), 0, QStringLiteral(" (") + which + QLatin1Char(')'));
        if (QTest::currentTestFailed())
            return;
        // On the program's clock: at its limit, on the first frame past it; closed, soon after
        // the tap sent it the close.
        if (end == End::Limit) {
            // The preload holds the frames back: fewer of them, at fewer phases.
            CommitChecks checks;
            checks.size = setup.screen;
            checks.settle = compositor->settleTime;
            checks.fewest = 20;
            checks.spread = false;
            checkCommits(watched.commits(), run.launchedAt(), run.endedAt(), checks);
        } else {
            const QVector<qint64> &closes = watched.commits().closes;
            if (closes.isEmpty())
                QFAIL(qPrintable(which + QStringLiteral(": no close reached it")));
            else
                checkEndedSoonAfter(run.result(), closes.first());
        }
        if (QTest::currentTestFailed())
            return;
        took.append(QString::number(run.took()));
    }
    qInfo("%d runs ended with 0 after %s ms", runs, qPrintable(took.join(QLatin1String(", "))));
}

void TestWayland::compositorGone_data()
{
    QTest::addColumn<QString>("preload");
    QTest::newRow("at once") << QString();
    // The toolkit's end lags: its GUI thread goes on to make the window meanwhile.
    QTest::newRow("exit lagging") << QStringLiteral(EXITLAG);
}

// A compositor that closes each connection as soon as it has accepted it, as one dying does: the
// toolkit sees its connection broken and ends the process with 1, saying so; no crash and no
// hang, whatever the GUI thread has done by then.
void TestWayland::compositorGone()
{
    QFETCH(QString, preload);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray socketPath = QFile::encodeName(runtime.filePath(QStringLiteral("wayland-0")));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listening >= 0);
    QVERIFY(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listening, 8) == 0);
    std::thread compositor([listening] {
        for (int client; (client = ::accept(listening, nullptr, nullptr)) >= 0;)
            ::close(client);
    });
    const auto stopCompositor = qScopeGuard([&] {
        ::shutdown(listening, SHUT_RDWR);
        compositor.join();
        ::close(listening);
    });

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "LD_PRELOAD"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
    if (!preload.isEmpty())
        env.insert(QStringLiteral("LD_PRELOAD"), preload);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(runtime.path());
    program.start(QStringLiteral(REDPULSE_BIN), QStringList());
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    if (!program.waitForFinished(int(Bounds::hung)))
        program.kill();
    QVERIFY2(program.state() == QProcess::NotRunning,
        qPrintable(QStringLiteral("did not end in %1 ms").arg(Bounds::hung)));
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit,
        qPrintable(QStringLiteral("ended by signal %1; it said: %2")
                       .arg(program.exitCode())
                       .arg(QString::fromLocal8Bit(said))));
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(said.contains("The Wayland connection broke"), said.constData());
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"

// The built program on real Wayland desktops (headless weston with its desktop or kiosk shell,
// and the scaled outputs of sway and kwin_wayland, each with the stage's sound server), natively
// through Qt's wayland platform and through XWayland, checked from outside its process: by the
// compositor's screenshots and close request, the sound sink's recording, the exit status and the
// output streams.
#include "bounds.h"
#include "checks/framematch.h"
#include "checks/run.h"
#include "checks/soundmatch.h"
#include "stage/fixture.h"
#include "stage/run.h"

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
// Screenshots until then are sure to be taken before the end, which is past the limit.
const qint64 lastShot = Bounds::limit - 2000;

// Where the shell may put the top of a full-screen window, in device pixels. weston 14's desktop
// shell puts it below its 32-pixel panel when the window commits a second frame before the
// shell's next configure, as Qt's plugin may, and at the output's top otherwise; weston 10's
// desktop shell and the kiosk shell always at the top (README, Known behaviour).
QVector<int> windowTops(const WaylandStage &stage)
{
    if (stage.shell() == Shell::Desktop && Desktops::westonMajor() >= 14)
        return {0, 32 * stage.scale()};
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

// One case's fixture: its desktop and one run of the program on it.
struct Fixture
{
    // A failed case leaves the compositor's log, the recording and its screenshots.
    Test::StagePtr<WaylandStage> stage;
    std::unique_ptr<ProgramRun> program;
    // When the first true frame was on screen by (a screenshot's end), or -1.
    qint64 firstShownBy = -1;

    // Device pixels at the screenshots' top that are not the window's: one of windowTops(), found
    // by the first true frame and the same for every later one.
    int top = -1;
    // The latest screenshot, kept for a failure's report.
    QImage last;

    explicit Fixture(const StageSetup &setup)
        : stage(Test::startWaylandStage(setup))
    { }

    // The program's run on the started stage.
    bool start()
    {
        if (!stage->isStarted())
            return false;
        qInfo("on %s", qPrintable(stage->version()));
        program = std::make_unique<ProgramRun>(*stage, QStringLiteral(REDPULSE_BIN));
        return program->started();
    }

    QString errorString() const { return program ? program->errorString() : stage->errorString(); }
    qint64 launchedAt() const { return program->launchedAt(); }

    // The diameter of the true frame a screenshot shows, or -1; -2 when no screenshot was had.
    int shownDiameter(QImage *shot = nullptr)
    {
        const QImage image = stage->screenshot();
        const qint64 grabbed = Stage::now();
        last = image;
        if (shot)
            *shot = image;
        if (image.isNull())
            return -2;
        const QVector<int> tops = top >= 0 ? QVector<int> {top} : windowTops(*stage);
        for (const int candidate : tops) {
            const int d = diameterBelow(image, candidate);
            if (d >= 0) {
                top = candidate;
                if (firstShownBy < 0)
                    firstShownBy = grabbed;
                return d;
            }
        }
        return -1;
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

    // Waits until the window shows its first true frame; its diameter, or a negative value.
    int waitForFrame()
    {
        int d = -1;
        if (!QTest::qWaitFor(
                [&] { return program->ended() || (d = shownDiameter()) != -1; }, 10000))
            return -1;
        return d;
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
// desktops table (tests/table), which checks each one's frames, end, close and sound in one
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
    QTest::addColumn<int>("scale");
    QTest::addColumn<Shell>("shell");
    const auto desktop = Shell::Desktop;
    for (const Desktop *compositor : bothSessions()) {
        const QByteArray name(compositor->program);
        QTest::newRow(name + " native")
            << compositor << Session::Wayland << defaultOutput << 1 << desktop;
        QTest::newRow(name + " xwayland")
            << compositor << Session::XWayland << defaultOutput << 1 << desktop;
    }
    // A HiDPI output, drawn natively at its scale; smaller, so that its screenshots stay quick.
    for (const Desktop *compositor : Desktops::compositors()) {
        if (compositor->scales)
            QTest::newRow(QByteArray(compositor->program) + " native scale 2")
                << compositor << Session::Wayland << QSize(640, 480) << 2 << desktop;
    }
    // weston's kiosk shell has no panel: the window covers the output on every weston.
    const Desktop *weston = &Desktops::weston;
    const auto kiosk = Shell::Kiosk;
    QTest::newRow("weston native kiosk")
        << weston << Session::Wayland << defaultOutput << 1 << kiosk;
    QTest::newRow("weston xwayland kiosk")
        << weston << Session::XWayland << defaultOutput << 1 << kiosk;
}

// The window covers the whole output (below the panel, where the shell puts it there), and every
// screenshot is a true frame, pixel for pixel.
void TestWayland::frames()
{
    QFETCH(const Desktop *, compositor);
    QFETCH(Session, session);
    QFETCH(QSize, output);
    QFETCH(int, scale);
    QFETCH(Shell, shell);
    StageSetup setup = StageSetup::wayland(compositor, session);
    setup.screen = output;
    setup.scale = scale;
    setup.shell = shell;
    Fixture run(setup);
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    if (!run.stage->noScreenshots().isEmpty()) {
        // What can be told without them: the window the compositor reports covers the output.
        QString windows;
        QVERIFY2(waitForCover(*run.stage, *run.program, &windows),
            qPrintable(QStringLiteral("no window of the program covers the output: ") + windows));
        qInfo("the compositor reports %s", qPrintable(windows));
        QVERIFY2(run.program->waitForEnd(), qPrintable(run.program->hangReport()));
        checkExit(*run.program);
        QSKIP(qPrintable(QStringLiteral("the frames not checked: %1; the window covering the "
                                        "output and the exit were")
                             .arg(run.stage->noScreenshots())));
    }
    if (shell == Shell::Kiosk && Desktops::westonMajor() < 14)
        QSKIP("weston 10's kiosk shell shows no window on an output without a seat (headless)");
    QVector<int> diameters = {run.waitForFrame()};
    if (diameters.first() == -1 && !run.last.isNull())
        run.last.save(run.stage->directory() + QStringLiteral("/not-a-frame.png"));
    QVERIFY2(diameters.first() >= 0,
        diameters.first() == -2
            ? qPrintable(run.stage->errorString())
            : qPrintable(QStringLiteral("no true frame on screen in 10 s; the last shot is %1")
                             .arg(run.stage->directory() + QStringLiteral("/not-a-frame.png"))));
    while (diameters.size() < 8 && run.program->elapsed() < lastShot) {
        QTest::qWait(Bounds::shotInterval);
        QImage shot;
        const int d = run.shownDiameter(&shot);
        QVERIFY2(d != -2, qPrintable(run.stage->errorString()));
        QCOMPARE(shot.size(), output * scale);
        if (d < 0) {
            const QString saved = run.stage->directory() + QStringLiteral("/not-a-frame.png");
            shot.save(saved);
            QFAIL(qPrintable(QStringLiteral("not a true frame: ") + saved));
        }
        diameters.append(d);
    }
    qInfo() << "true frames on screen from row" << run.top << "down, diameters:" << diameters;
    QVERIFY2(diameters.size() >= 4, "too few screenshots before the end");
    // A frozen window would show one frame throughout.
    QVERIFY(std::adjacent_find(diameters.begin(), diameters.end(), std::not_equal_to<>())
        != diameters.end());
    QVERIFY2(run.program->waitForEnd(), qPrintable(run.program->hangReport()));
    checkExit(*run.program);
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
    ProgramRun &program = *run.program;
    QVERIFY2(program.waitForEnd(), qPrintable(program.hangReport()));
    qInfo("ended after %lld ms", program.took());
    checkExit(program);
    // Whatever is on standard error is the toolkit's platform layer talking.
    checkOutput(program, "qt.qpa.");
    qInfo("the toolkit says: %s", program.errors().trimmed().replace('\n', " | ").constData());
    // Without screenshots, on the launch's clock: its clock starts after launch.
    QVERIFY2(program.took() >= Bounds::limit,
        qPrintable(QStringLiteral("ended %1 ms after launch").arg(program.took())));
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
    QVERIFY2(run.waitForFrame() >= 0, "the window showed no true frame");
    const qint64 closedAt = Stage::now();
    const QStringList closed = run.stage->closeWindows();
    ProgramRun &program = *run.program;
    QVERIFY2(program.waitForEnd(), qPrintable(program.hangReport()));
    qInfo("closed %lld ms after launch, ended %lld ms later", closedAt - program.launchedAt(),
        program.endedAt() - closedAt);
    checkExit(program);
    checkEndedSoonAfter(program, closedAt);

    // The window closed was the program's, in the session under test, and the log says so once.
    const QString window = QStringLiteral("%1 window 'redpulse' of pid %2")
                               .arg(session == Session::Wayland ? "Wayland" : "XWayland")
                               .arg(run.program->pid());
    QCOMPARE(closed, QStringList {window});
    QCOMPARE(run.stage->log().count(QStringLiteral("closed ") + window), 1);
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
    checkExit(program);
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
    checkEndedSoonAfter(program, closedAt);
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
    QVERIFY2(run.waitForFrame() >= 0, "the window showed no true frame");
    ProgramRun &program = *run.program;
    QVERIFY2(program.waitForEnd(), qPrintable(program.hangReport()));
    checkExit(program);
    checkSound(*run.stage, program.launchedAt(), run.firstShownBy, program.endedAt());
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
        ProgramRun run(*stage, QStringLiteral(REDPULSE_BIN), {}, extra);
        QVERIFY2(run.started(), qPrintable(run.errorString()));
        if (end == End::Limit) {
            QVERIFY2(run.waitForEnd(), qPrintable(which + QStringLiteral(": ") + run.hangReport()));
        } else {
            // Asked until the close finds this run's window: the last run's may still be
            // shown as it fades out, and a compositor without screenshots shows nothing.
            const QString own = QStringLiteral(" of pid %1").arg(run.pid());
            qint64 closedAt = -1;
            QStringList closed;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             closedAt = Stage::now();
                             closed = stage->closeWindows();
                             return run.ended()
                                 || std::any_of(closed.begin(), closed.end(),
                                     [&](const QString &window) { return window.endsWith(own); });
                         },
                         10000)
                    && !run.ended(),
                qPrintable(which + QStringLiteral(": no window of it to close in 10 s; ")
                    + (run.ended() ? run.status() : QStringLiteral("running"))));
            QVERIFY2(run.waitForEnd(closedAt - run.launchedAt() + Bounds::closeLatest),
                qPrintable(which + QStringLiteral(", closed: ") + run.hangReport()));
        }
        checkExit(run, 0, QStringLiteral(" (") + which + QLatin1Char(')'));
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

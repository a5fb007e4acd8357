// The built program on each desktop people run, one row per desktop, session and sound server.
// Each row starts the desktop from its Debian packages, runs the program through to its end and
// then once more to close it the desktop's own way, and checks it only from outside: screenshots,
// the pointer's cursor image and the frames reaching the screen where the session lets a client
// see them (X11), the recording, the exit status and the output streams. Where a compositor takes
// no screenshots on this machine, the window as the compositor reports it instead of the frames,
// and the case ends skipped, naming what it could not check.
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
#include <cstdio>
#include <memory>

namespace {

using Sound = Stage::SoundServer;

const QSize defaultScreen(800, 600);
const qint64 closeAt = 3000; // after launch, while the sound plays
// Wayland screenshots are taken by the test itself and hold up its event loop, so they stop this
// long before the limit, and the end is timed without them.
const qint64 lastShot = Bounds::limit - 2000;

// A run's screenshots from its first true frame on, once the ones before it were all taken
// within `settle` ms of the first; `leading` gets how many came before it.
QVector<Shot> settled(const QVector<Shot> &shots, qint64 settle, qreal scale, int *leading)
{
    *leading = 0;
    for (int i = 0; i < shots.size(); ++i) {
        if (matchingDiameter(QImage(shots.at(i).file), scale) >= 0)
            return shots.mid(i);
        if (shots.at(i).at() - shots.first().at() > settle) {
            qWarning("no true frame %lld ms after the window appeared: %s",
                shots.at(i).at() - shots.first().at(), qPrintable(shots.at(i).line));
            return {};
        }
        ++*leading;
    }
    return {};
}

// A run that ended by itself: status 0, nothing on standard output, and on standard error only
// the toolkit's platform layer (its `qt.` lines). `native`: natively on Wayland, where SIGSEGV
// past the limit is what the toolkit's race at exit looks like, and the failure says so.
void checkEnded(ProgramRun &run, bool native)
{
    const bool exitRace = native && !run.exitedNormally() && run.exitCode() == SIGSEGV
        && run.took() >= Bounds::limit;
    checkExit(run, 0,
        exitRace ? QStringLiteral(" (as Qt's Wayland plugin may at exit: README, Known behaviour)")
                 : QString());
    checkOutput(run, "qt.");
}

// The row's sound, from `firstSeen` on: the file exactly, or at PipeWire's 48 kHz clock resampled,
// and then not exactly, so that the row is what it says.
void checkRowSound(
    const Stage &stage, const ProgramRun &run, qint64 firstSeen, Sound sound, SoundCheck *heard)
{
    checkSound(stage, run.launchedAt(), firstSeen, run.endedAt(),
        sound == Sound::PipeWire ? Match::Resampled : Match::Exact, heard);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(sound != Sound::PipeWire || !heard->exact, "PipeWire at 48 kHz played it unchanged");
}

struct Row
{
    QString name;
    Session session;
    const Desktop *desktop;
    Sound sound;
};

// The table's rows, in its order.
QVector<Row> rows()
{
    QVector<Row> all;
    for (const Sound sound : {Sound::PulseAudio, Sound::PipeWire, Sound::PipeWireAt44100}) {
        for (const Desktop *desktop : Desktops::windowManagers()) {
            if (desktop->sounds.contains(sound))
                all.append({QStringLiteral("x11 %1 %2")
                                .arg(QLatin1String(desktop->key),
                                    QLatin1String(soundServerName(sound))),
                    Session::X11, desktop, sound});
        }
    }
    for (const Desktop *desktop : Desktops::compositors()) {
        for (const Session session : {Session::Wayland, Session::XWayland}) {
            if (session == Session::XWayland && !desktop->xwayland)
                continue;
            for (const Sound sound : desktop->sounds) {
                all.append(
                    {QStringLiteral("%1 %2 %3")
                            .arg(
                                QLatin1String(session == Session::Wayland ? "wayland" : "xwayland"),
                                QLatin1String(desktop->key), QLatin1String(soundServerName(sound))),
                        session, desktop, sound});
            }
        }
    }
    return all;
}

// Lists the rows that run alone as -datatags lists rows, for the build's registration of the
// cases (cmake/QtTestCases.cmake): those whose desktop composites in software, which takes both
// cores of a 2-core machine, so that beside another desktop either would miss the 15.0 to 15.3 s
// end or the screenshots' pace.
int listSerialRows()
{
    for (const Row &row : rows()) {
        if (row.desktop->lateFrames)
            std::printf("TestTable run %s\n", qPrintable(row.name));
    }
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(const Desktop *)
Q_DECLARE_METATYPE(Sound)

class TestTable : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();

private:
    // `wayland` is `stage` on a Wayland desktop, else null.
    void fullRun(Session session, const Desktop *desktop, Stage &stage, WaylandStage *wayland,
        Sound sound, QString *measured);
    void closedRun(Session session, Stage &stage, WaylandStage *wayland, QString *measured);
    void fullRunReported(WaylandStage &stage, ProgramRun &run, Sound sound, QString *measured);
    QVector<Shot> waylandShots(WaylandStage &stage, const QString &directory,
        const ProgramRun &run, int interval, qint64 quietStart);
};

// One row for each window manager and sound server it lists, and for each compositor natively
// and on its XWayland: named "SESSION DESKTOP SOUND" ("x11 openbox pipewire-44100").
void TestTable::run_data()
{
    QTest::addColumn<Session>("session");
    QTest::addColumn<const Desktop *>("desktop");
    QTest::addColumn<Sound>("sound");
    for (const Row &row : rows())
        QTest::newRow(qPrintable(row.name)) << row.session << row.desktop << row.sound;
}

// A full run, then one closed by the desktop while its sound plays, on one desktop.
void TestTable::run()
{
    QFETCH(Session, session);
    QFETCH(const Desktop *, desktop);
    QFETCH(Sound, sound);
    const bool x11 = session == Session::X11;
    if (!desktop->onRunningRelease())
        QSKIP(qPrintable(QStringLiteral("%1 is not packaged for %2")
                             .arg(QLatin1String(desktop->program), Desktops::runningRelease())));

    // The stage, from the row.
    StageSetup setup = x11 ? StageSetup() : StageSetup::wayland(desktop, session);
    setup.desktop = desktop;
    setup.screen = desktop->outputSize.isValid() ? desktop->outputSize : defaultScreen;
    setup.sound = sound;
    // From weston 14 on, its desktop shell may put a full-screen window below its panel (README,
    // Known behaviour; the Wayland suite checks that shell as it is): the table runs weston's
    // kiosk shell there.
    if (desktop == &Desktops::weston && Desktops::westonMajor() >= 14)
        setup.shell = Shell::Kiosk;
    const qint64 startedAt = Stage::now();
    const auto stage = Test::startStage(setup);
    auto *wayland = dynamic_cast<WaylandStage *>(stage.get());
    // A compositor that cannot run on this machine, as it says itself, is not faked: skipped.
    if (!stage->isStarted() && wayland && !wayland->cannotRun().isEmpty())
        QSKIP(qPrintable(wayland->cannotRun()));
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    const QString name = x11 ? stage->windowManagerName() : wayland->version();
    qInfo("desktop: %s ready in %lld ms", qPrintable(name), Stage::now() - startedAt);
    QVERIFY2(name.startsWith(QLatin1String(desktop->name)), qPrintable(name));

    if (x11) {
        // The control for the blank pointer: before launch the check sees the desktop's cursor.
        const QString cursorBefore = Probe::state(*stage).cursor;
        QVERIFY2(cursorBefore.startsWith(QLatin1String("visible")), qPrintable(cursorBefore));
    }

    QString full;
    fullRun(session, desktop, *stage, wayland, sound, &full);
    if (QTest::currentTestFailed())
        return;
    if (session == Session::Wayland && !desktop->closesNativeWindows) {
        qInfo("measured: %s; %s; no closed run: %s closes no native window", qPrintable(name),
            qPrintable(full), desktop->program);
        return;
    }
    QString closed;
    closedRun(session, *stage, wayland, &closed);
    if (QTest::currentTestFailed())
        return;
    qInfo("measured: %s; %s; %s", qPrintable(name), qPrintable(full), qPrintable(closed));
    const QString noShots = wayland ? wayland->noScreenshots() : QString();
    if (!noShots.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("the frames (the disc's size, colour and timing) not "
                                        "checked: %1; the window covering the output, the end, "
                                        "the close and the sound were")
                             .arg(noShots)));
    }
}

// The run through to its end on the desktop: its frames, end, output and sound.
void TestTable::fullRun(Session session, const Desktop *desktop, Stage &stage,
    WaylandStage *wayland, Sound sound, QString *measured)
{
    const bool x11 = session == Session::X11;
    const QSize screen = stage.screenSize();
    const QString shots = stage.directory() + QStringLiteral("/shots");
    std::unique_ptr<Probe::Watch> watch;
    if (x11) {
        watch = std::make_unique<Probe::Watch>(stage, shots);
        QVERIFY(watch->isStarted());
    }
    ProgramRun run(stage, QStringLiteral(REDPULSE_BIN));
    QVERIFY2(run.started(), qPrintable(run.errorString()));

    // Without screenshots, the window as the compositor reports it: covering the output.
    const bool reported = wayland && !wayland->noScreenshots().isEmpty();
    if (reported) {
        fullRunReported(*wayland, run, sound, measured);
        return;
    }
    QVector<Shot> watched;
    if (!x11) {
        // A composited screenshot costs the compositor a frame of its own, in software: each one
        // a third as often (still coprime with the period), or the load of them would delay the
        // program's start and so its end.
        watched = waylandShots(*wayland, shots, run,
            desktop->lateFrames ? 3 * Bounds::shotInterval : Bounds::shotInterval,
            desktop->lateFrames ? 1000 : 0);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    if (x11) {
        QVERIFY2(watch->waitForEnd(), "the window did not go away");
        watched = watch->shots();
    }
    checkEnded(run, session == Session::Wayland);
    if (QTest::currentTestFailed())
        return;

    QFile log(stage.directory() + QStringLiteral("/watch.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    for (const Shot &shot : qAsConst(watched))
        log.write(shot.line.toLocal8Bit() + '\n');
    log.close();
    FrameChecks checks;
    int leading = 0;
    const QVector<Shot> shown = settled(watched, desktop->settleTime, 1, &leading);
    QVERIFY2(!shown.isEmpty(), "the window showed no true frame in time");
    // When the probe first saw the window; on Wayland the first screenshot that showed it.
    checks.appearedAt = x11 ? watch->appearedAt() : watched.first().from;
    checks.screen = x11 ? screen : QSize(); // the probe's window geometry: X11 only
    checks.pointer = x11; // a Wayland client sees no pointer but its own
    checks.freshFrames = x11 && !desktop->lateFrames;
    checks.leading = 0;
    // One each Bounds::shotInterval ms for 15 s on X11, as far as a loaded machine keeps up; on
    // Wayland as fast as the compositor's screenshots come.
    checks.fewest = x11 ? 100 : 20;
    if (x11) {
        checks.gaps = watch->gaps();
        QVERIFY2(framesCounted(checks.gaps), "no frames reached the screen");
    }
    FrameSummary summary;
    checkFrames(shown, run.launchedAt(), run.endedAt(), checks, &summary);
    if (QTest::currentTestFailed())
        return;

    SoundCheck heard;
    checkRowSound(stage, run, summary.firstShownBy, sound, &heard);
    if (QTest::currentTestFailed())
        return;

    const QByteArray said = run.errors().trimmed().replace('\n', " | ");
    *measured = QStringLiteral("%1 screenshots, all true frames after %2 leading; clock zero %3 ms "
                               "after launch; ended %4 ms after launch, %5 ms after the clock "
                               "passed the limit; sound from %6 ms (%7 ms after the first frame "
                               "was seen), %8; frame gap %9 ms; the toolkit said: %10")
                    .arg(summary.frames)
                    .arg(leading)
                    .arg(summary.clock.zero)
                    .arg(run.took())
                    .arg(run.took() - summary.clock.zero - Bounds::limit)
                    .arg(heard.onset)
                    .arg(heard.afterFirstFrame)
                    .arg(heard.exact ? QStringLiteral("bit for bit") : QStringLiteral("resampled"))
                    .arg(summary.gap)
                    .arg(said.isEmpty() ? QStringLiteral("nothing") : QString::fromLocal8Bit(said));
}

// The full run where the compositor takes no screenshots: the window it reports, the end as far as
// it can be told without the program's clock, the output and the sound.
void TestTable::fullRunReported(
    WaylandStage &stage, ProgramRun &run, Sound sound, QString *measured)
{
    QString windows;
    QVERIFY2(waitForCover(stage, run, &windows),
        qPrintable(QStringLiteral("no window of the program covers the output: ") + windows));
    // The program's clock starts before its window is made, so before the compositor reports it.
    const qint64 firstSeen = Stage::now();
    qInfo("desktop: %lld ms after launch the compositor reports %s", firstSeen - run.launchedAt(),
        qPrintable(windows));
    QVERIFY2(run.waitForEnd(), qPrintable(run.hangReport()));
    checkEnded(run, stage.session() == Session::Wayland);
    if (QTest::currentTestFailed())
        return;
    // Without its frames the clock's zero is only known to lie between launch and the window's
    // report: the end is past the limit from launch (causally), and within a frame gap and the
    // teardown of the limit from the report.
    const qint64 latest
        = firstSeen - run.launchedAt() + Bounds::limit + Bounds::unseenFrameGap + Bounds::teardown;
    checkEndFromLaunch(run, Bounds::limit, latest);
    if (QTest::currentTestFailed())
        return;

    SoundCheck heard;
    checkRowSound(stage, run, firstSeen, sound, &heard);
    if (QTest::currentTestFailed())
        return;

    const QByteArray said = run.errors().trimmed().replace('\n', " | ");
    *measured = QStringLiteral("no screenshots; the window reported covering the output %1 ms "
                               "after launch; ended %2 ms after launch (%3 to %4 allowed); sound "
                               "from %5 ms (%6 ms after the window was reported), %7; the toolkit "
                               "said: %8")
                    .arg(firstSeen - run.launchedAt())
                    .arg(run.took())
                    .arg(Bounds::limit)
                    .arg(latest)
                    .arg(heard.onset)
                    .arg(heard.afterFirstFrame)
                    .arg(heard.exact ? QStringLiteral("bit for bit") : QStringLiteral("resampled"))
                    .arg(said.isEmpty() ? QStringLiteral("nothing") : QString::fromLocal8Bit(said));
}

// A second run on the same desktop, closed the desktop's own way once it shows a true frame (or,
// without screenshots, once the compositor reports its window covering the output), while its
// sound plays.
void TestTable::closedRun(
    Session session, Stage &stage, WaylandStage *wayland, QString *measured)
{
    const bool x11 = session == Session::X11;
    ProgramRun run(stage, QStringLiteral(REDPULSE_BIN));
    QVERIFY2(run.started(), qPrintable(run.errorString()));
    const bool showing = QTest::qWaitFor(
        [&] {
            if (run.ended())
                return false;
            if (x11) {
                const QString file = stage.directory() + QStringLiteral("/second.png");
                return Probe::shot(stage, file) && matchingDiameter(QImage(file)) >= 0;
            }
            if (!wayland->noScreenshots().isEmpty()) {
                QString windows;
                return wayland->coversOutput(run.pid(), &windows);
            }
            return matchingDiameter(wayland->screenshot()) >= 0;
        },
        10000);
    QVERIFY2(showing, "the second run showed no true frame");
    QVERIFY(run.waitUntil(closeAt));
    QVERIFY2(!run.ended(), "the second run ended before its close");
    // The desktop's own way: its window manager's, or its compositor's close request.
    const qint64 closedAt = closeAsItsUser(stage, run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(run.waitForEnd(run.elapsed() + Bounds::closeLatest + 5000),
        qPrintable(QStringLiteral("the closed run: ") + run.hangReport()));
    checkExit(run);
    checkEndedSoonAfter(run, closedAt);
    if (QTest::currentTestFailed())
        return;
    // Cut short while its sound played.
    checkPlayingAt(stage, closedAt, QStringLiteral("the close"));
    if (QTest::currentTestFailed())
        return;
    *measured = QStringLiteral("closed in %1 ms").arg(run.endedAt() - closedAt);
}

// Screenshots of the Wayland output until the window is gone or the limit nears, each saved.
QVector<Shot> TestTable::waylandShots(WaylandStage &stage, const QString &directory,
    const ProgramRun &run, int interval, qint64 quietStart)
{
    QVector<Shot> shots;
    if (!QDir().mkpath(directory)) {
        QTest::qFail("cannot make the screenshots' directory", __FILE__, __LINE__);
        return shots;
    }
    QTest::qWait(int(quietStart));
    bool appeared = false;
    const qint64 grid = Stage::now();
    while (!run.ended() && run.elapsed() < lastShot) {
        Shot shot;
        shot.from = Stage::now();
        const QImage image = stage.screenshot();
        shot.to = Stage::now();
        if (image.isNull()) {
            QTest::qFail(qPrintable(stage.errorString()), __FILE__, __LINE__);
            return shots;
        }
        if (image.size() != stage.screenSize() * stage.scale()) {
            QTest::qFail(
                qPrintable(
                    QStringLiteral("a screenshot of %1x%2").arg(image.width()).arg(image.height())),
                __FILE__, __LINE__);
            return shots;
        }
        // The desktop before the window is up is no screenshot of it.
        appeared = appeared || image.pixel(0, 0) == qRgb(255, 255, 255);
        if (appeared) {
            shot.file = directory
                + QStringLiteral("/shot-%1.png").arg(shots.size(), 4, 10, QLatin1Char('0'));
            image.save(shot.file, "png", 80);
            shot.line = QStringLiteral("shot at=%1 from=%2 to=%3 file=%4")
                            .arg(shot.at())
                            .arg(shot.from)
                            .arg(shot.to)
                            .arg(shot.file);
            shots << shot;
        }
        // On the next slot of a fixed grid from the first: the slots' phases cover the period
        // (the interval is coprime with it), however long a screenshot took.
        const qint64 since = Stage::now() - grid;
        QTest::qWait(int(qMax<qint64>(1, (since / interval + 1) * interval - since)));
    }
    return shots;
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "-serialtags") == 0)
        return listSerialRows();
    QTEST_MAIN_IMPL(TestTable)
}
#include "tst_table.moc"

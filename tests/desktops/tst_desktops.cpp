// The built program on each desktop people run, one row per desktop, session and sound server.
// Each row starts the desktop from its Debian packages, runs the program through to its end and
// then once more to close it the desktop's own way, and checks it only from outside: its frames
// (stage/watchedrun.h: the probe's screenshots of the screen or of the program's window on X11
// and XWayland, the buffers it commits natively on Wayland), the screen's own screenshots, the
// pointer's cursor image, the recording, the exit status and the output streams.
#include "bounds.h"
#include "checks/runend.h"
#include "checks/soundmatch.h"
#include "checks/watched.h"
#include "probe/probeclient.h"
#include "stage/fixture.h"
#include "stage/programrun.h"
#include "stage/watchedrun.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const QSize defaultScreen(800, 600);
const qint64 closeAt = 3000; // after launch, while the sound plays

// A run that ended by itself: status 0, nothing on standard output, and on standard error only
// the toolkit's platform layer (its `qt.` lines). `native`: natively on Wayland, where SIGSEGV
// past the limit is what the toolkit's race at exit looks like, and the failure says so.
void checkEnded(const RunResult &run, bool native)
{
    const bool exitRace
        = native && !run.exitedNormally && run.exitCode == SIGSEGV && run.took() >= Bounds::limit;
    checkExit(run, 0,
        exitRace ? QStringLiteral(" (as Qt's Wayland plugin may at exit: README, Known behaviour)")
                 : QString());
    checkOutput(run, "qt.");
}

// The row's sound, the window's clock started by `clockStartedBy`: the file exactly, or at
// PipeWire's 48 kHz clock resampled, and then not exactly, so that the row is what it says.
void checkRowSound(const Stage &stage, const ProgramRun &run, qint64 clockStartedBy,
    SoundServer sound, SoundCheck *heard)
{
    checkSound(stage.recorded(), run.launchedAt(), clockStartedBy, run.endedAt(),
        sound == SoundServer::PipeWire ? Match::Resampled : Match::Exact, heard);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(
        sound != SoundServer::PipeWire || !heard->exact, "PipeWire at 48 kHz played it unchanged");
}

// Lists the rows whose desktop composites in software as -datatags lists rows, for the build's
// registration of the cases (cmake/QtTestCases.cmake), which gives them the cores they take.
int listCompositingRows()
{
    for (const DesktopRow &row : Desktops::rows()) {
        if (row.desktop->lateFrames)
            std::printf("TestDesktops run %s\n", qPrintable(row.name));
    }
    return 0;
}

} // namespace

Q_DECLARE_METATYPE(Session)
Q_DECLARE_METATYPE(const Desktop *)
Q_DECLARE_METATYPE(SoundServer)

class TestDesktops : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();

private:
    void fullRun(const Desktop *desktop, Stage &stage, SoundServer sound, QString *measured);
    void closedRun(const Desktop *desktop, Stage &stage, QString *measured);
};

// One row for each window manager and sound server it lists, and for each compositor natively
// and on its XWayland: named "SESSION DESKTOP SOUND" ("x11 openbox pipewire-44100").
void TestDesktops::run_data()
{
    QTest::addColumn<Session>("session");
    QTest::addColumn<const Desktop *>("desktop");
    QTest::addColumn<SoundServer>("sound");
    for (const DesktopRow &row : Desktops::rows())
        QTest::newRow(qPrintable(row.name)) << row.session << row.desktop << row.sound;
}

// A full run, then one closed by the desktop while its sound plays, on one desktop.
void TestDesktops::run()
{
    QFETCH(Session, session);
    QFETCH(const Desktop *, desktop);
    QFETCH(SoundServer, sound);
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
    const qint64 startedAt = monotonicNow();
    const auto stage = Test::startStage(setup);
    auto *wayland = dynamic_cast<WaylandStage *>(stage.get());
    // A compositor that cannot run on this machine, as it says itself, is not faked: skipped.
    if (!stage->isStarted() && wayland && !wayland->cannotRun().isEmpty())
        QSKIP(qPrintable(wayland->cannotRun()));
    QVERIFY2(stage->isStarted(), qPrintable(stage->errorString()));
    const QString name = x11 ? stage->windowManagerName() : wayland->version();
    qInfo("desktop: %s ready in %lld ms", qPrintable(name), monotonicNow() - startedAt);
    QVERIFY2(name.startsWith(QLatin1String(desktop->name)), qPrintable(name));

    if (x11) {
        // The control for the blank pointer: before launch the check sees the desktop's cursor.
        const QString cursorBefore = Probe::state(*stage).cursor;
        QVERIFY2(cursorBefore.startsWith(QLatin1String("visible")), qPrintable(cursorBefore));
    }

    QString full;
    fullRun(desktop, *stage, sound, &full);
    if (QTest::currentTestFailed())
        return;
    if (session == Session::Wayland && !desktop->cannot.close.isEmpty()) {
        qInfo("measured: %s; %s; no closed run: %s", qPrintable(name), qPrintable(full),
            qPrintable(desktop->cannot.close));
        return;
    }
    QString closed;
    closedRun(desktop, *stage, &closed);
    if (QTest::currentTestFailed())
        return;
    qInfo("measured: %s; %s; %s", qPrintable(name), qPrintable(full), qPrintable(closed));
}

// What the desktop's frames are held to: its screen, pointer and how long it may show the window
// before its first true frame.
FrameChecks rowChecks(const Desktop *desktop, const Stage &stage)
{
    FrameChecks checks;
    checks.screen = stage.screenSize();
    checks.scale = stage.setup().scale;
    // A Wayland client sees no pointer but its own; XWayland's is the compositor's.
    checks.pointer = stage.setup().session == Session::X11;
    // The window may be seen mapped before its first frame, or at another size (KWin maps it at
    // its own first), for as long as the desktop settles a new window.
    checks.leading = int(desktop->settleTime / Bounds::shotInterval) + 2;
    // One screenshot each Bounds::shotInterval ms for 15 s, as far as a loaded machine keeps up;
    // a frame each repaint of the compositor's output.
    checks.fewest = 100;
    return checks;
}

// The run through to its end on the desktop: its frames, end, output and sound.
void TestDesktops::fullRun(
    const Desktop *desktop, Stage &stage, SoundServer sound, QString *measured)
{
    WatchedRun watched(stage);
    QVERIFY2(watched.started(), qPrintable(watched.run().errorString()));
    ProgramRun &run = watched.run();
    QVERIFY2(watched.waitForEnd(), qPrintable(watched.errorString()));
    checkEnded(run.result(), stage.setup().session == Session::Wayland);
    if (QTest::currentTestFailed())
        return;

    FrameSummary summary;
    const FrameChecks checks = rowChecks(desktop, stage);
    checkWatched(watched.seen(), checks, desktop->settleTime, &summary);
    if (QTest::currentTestFailed())
        return;
    checkCovers(watched.covers(), watched.reports(), checks.screen, checks.scale);
    if (QTest::currentTestFailed())
        return;

    SoundCheck heard;
    checkRowSound(stage, run, run.launchedAt() + summary.clock.zero, sound, &heard);
    if (QTest::currentTestFailed())
        return;

    const QByteArray said = run.errors().trimmed().replace('\n', " | ");
    *measured = QStringLiteral("%1 %2, all true frames after %3 leading; clock zero %4 ms after "
                               "launch; ended %5 ms after launch, %6 ms after the clock passed "
                               "the limit; sound from %7 ms (%8 ms after the window's clock "
                               "started), %9; frame gap at the end %10 ms; the toolkit said: %11")
                    .arg(summary.frames)
                    .arg(watched.byTap()          ? QStringLiteral("frames committed")
                            : watched.ownWindow() ? QStringLiteral("screenshots of its window")
                                                  : QStringLiteral("screenshots"))
                    .arg(summary.leading)
                    .arg(summary.clock.zero)
                    .arg(run.took())
                    .arg(run.took() - summary.clock.zero - Bounds::limit)
                    .arg(heard.onset)
                    .arg(heard.afterClock)
                    .arg(heard.exact ? QStringLiteral("bit for bit") : QStringLiteral("resampled"))
                    .arg(summary.gap)
                    .arg(said.isEmpty() ? QStringLiteral("nothing") : QString::fromLocal8Bit(said));
}

// A second run on the same desktop, closed the desktop's own way while its sound plays: until
// then every frame a true one, and it ends soon after the close, with 0.
void TestDesktops::closedRun(const Desktop *desktop, Stage &stage, QString *measured)
{
    WatchedRun watched(stage);
    QVERIFY2(watched.started(), qPrintable(watched.run().errorString()));
    ProgramRun &run = watched.run();
    QVERIFY(run.waitUntil(closeAt));
    QVERIFY2(watched.waitForShown(desktop->settleTime + Bounds::shownBeforeClose),
        "the second run ended, or showed no frames, before its close");
    // The desktop's own way: its window manager's, or its compositor's close request.
    const qint64 askedAt = closeAsItsUser(stage, run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(watched.waitForEnd(run.elapsed() + Bounds::hung),
        qPrintable(QStringLiteral("the closed run: ") + watched.errorString()));
    checkExit(run.result());
    if (QTest::currentTestFailed())
        return;
    FrameChecks checks = rowChecks(desktop, stage);
    checks.limit = false;
    checks.fewest = 20;
    checkWatched(watched.seen(), checks, desktop->settleTime);
    if (QTest::currentTestFailed())
        return;
    // Natively on Wayland, from when the tap sent the close on; else from when it was asked.
    const QVector<qint64> &closes = watched.commits().closes;
    const qint64 closedAt = watched.byTap() && !closes.isEmpty() ? closes.first() : askedAt;
    checkEndedSoonAfter(run.result(), closedAt);
    if (QTest::currentTestFailed())
        return;
    // Cut short while its sound played.
    checkPlayingAt(stage.recorded(), askedAt, QStringLiteral("the close"));
    if (QTest::currentTestFailed())
        return;
    *measured = QStringLiteral("closed in %1 ms (%2 ms after it was asked)")
                    .arg(run.endedAt() - closedAt)
                    .arg(run.endedAt() - askedAt);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "-compositingtags") == 0)
        return listCompositingRows();
    QTEST_MAIN_IMPL(TestDesktops)
}
#include "tst_desktops.moc"

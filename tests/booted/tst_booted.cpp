// Each desktop as it boots: a virtual machine per row, its real display path (virtio GPU, DRM,
// Mesa's software renderer), its display manager's autologin session, its speakers (HD audio),
// with redpulse installed from the .deb the run built and started from its desktop entry as the
// desktop's launcher does. Judged from outside the guest only: QMP screendumps of the scanout,
// QEMU's recording of the guest's audio device, and the end the guest's clock measured, read
// through the control channel.
#include "bounds.h"
#include "checks/soundmatch.h"
#include "checks/wavfile.h"
#include "framematch/framematch.h"
#include "guest/guest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// How long the harness waits for a guest's steps: a loaded machine's while under emulation, not a
// bound on anything judged. Measured (docs/desktops.md) from QEMU's start: the kernel's first
// line to the boot service 15 to 25 s, the session up 30 to 60 s after; a run's end comes from
// the guest's clock.
constexpr qint64 bootTimeout = 180000;
constexpr qint64 sessionTimeout = 180000;
constexpr qint64 launchTimeout = 30000;
// Screendumps of the run, one after another: each takes the guest's scanout as it is then.
constexpr int runShotsAtLeast = 5;
// How long the desktop may take to repaint its screen once the window is gone: the emulated
// compositor's while, not the program's (which has ended by then).
constexpr qint64 repaintTimeout = 10000;

QString guestsDirectory()
{
    const QByteArray dir = qgetenv("REDPULSE_GUESTS");
    return dir.isEmpty() ? QStringLiteral("/guests") : QString::fromLocal8Bit(dir);
}

// What a screendump shows: a true frame's diameter, or -1 for anything else (the desktop, its
// panel, a pointer drawn into it, a frame off centre or of another colour).
int frameIn(const QImage &shot)
{
    return shot.isNull() ? -2 : matchingDiameter(shot);
}

// How long after now the scanout showed something other than a true frame (the desktop), or -1
// when it still showed one after repaintTimeout.
qint64 desktopShownWithin(Guest &guest, const QString &name)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < repaintTimeout) {
        const qint64 at = timer.elapsed();
        if (frameIn(guest.screendump(name)) == -1)
            return at;
    }
    return -1;
}

} // namespace

class TestBooted : public QObject
{
    Q_OBJECT

private slots:
    void boot_data();
    void boot();

private:
    // Fails the case with `what`, the guest's console's last lines and its control lines.
    static QString report(const Guest &guest, const QString &what)
    {
        return QStringLiteral("%1\ncontrol: %2\nconsole (last lines, in %3):\n%4")
            .arg(what, guest.lines().join(QStringLiteral(" | ")), guest.directory(),
                guest.consoleTail());
    }
};

void TestBooted::boot_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("desktop");
    // Where the pointer's image is: on a hardware cursor plane (not in the scanout's picture, so
    // a screendump cannot see it), or drawn in software into the picture.
    QTest::addColumn<bool>("softwareCursor");
    // The desktop's own binding that closes the focused window; none where it has none.
    QTest::addColumn<QStringList>("closeKeys");
    const QStringList altF4 {QStringLiteral("alt"), QStringLiteral("f4")};
    // weston 14 on DRM, its desktop shell's panel; its pointer on virtio's cursor plane. Its
    // shell binds no key to closing a window (a user closes one by its decoration, which a
    // full-screen window has not).
    QTest::newRow("debian13 weston") << "debian13-desktops"
                                     << "weston" << false << QStringList();
    // labwc 0.8 on DRM boots and runs it (true frames, the sound, status 0), but is not a row
    // yet: its scanout kept the last frame after the end, and Alt+F4 did not close the window
    // (docs/desktops.md).
    const bool trial = qEnvironmentVariableIsSet("REDPULSE_BOOTED_TRIAL");
    if (trial)
        QTest::newRow("debian13 labwc") << "debian13-desktops"
                                        << "labwc" << false << altF4;
    // weston 10 on DRM, the same on Debian 12, with PulseAudio.
    QTest::newRow("debian12 weston") << "debian12-desktops"
                                     << "weston" << false << QStringList();
    // Xfce on Xorg's modesetting driver through LightDM: xfwm4 compositing as Xfce ships it,
    // xfce4-panel, PulseAudio; Alt+F4 is xfwm4's close binding. modesetting puts the pointer on
    // virtio's cursor plane. Not a row yet: its sound fell short of the file's in 2 of 12 runs
    // beside other guests, for a cause not found (docs/desktops.md).
    if (!trial)
        return;
    QTest::newRow("debian12 xfce") << "debian12-desktops"
                                   << "xfce" << false << altF4;
    // The same on Debian 13 (Xfce 4.20), with PipeWire.
    QTest::newRow("debian13 xfce") << "debian13-desktops"
                                   << "xfce" << false << altF4;
}

void TestBooted::boot()
{
    QFETCH(QString, image);
    QFETCH(QString, desktop);
    QFETCH(bool, softwareCursor);
    QFETCH(QStringList, closeKeys);
    const QString deb = QString::fromLocal8Bit(qgetenv("REDPULSE_DEB"));
    QVERIFY2(!deb.isEmpty() && QFile::exists(deb),
        "no package to install: REDPULSE_DEB names the .deb the run built");
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/booted.XXXXXX"));
    QVERIFY(dir.isValid());

    GuestSetup setup;
    setup.image = guestsDirectory() + QLatin1Char('/') + image;
    setup.desktop = desktop;
    setup.deb = deb;
    setup.directory = dir.path();
    setup.files = QStringLiteral(GUEST_RUN_FILES);
    Guest guest(setup);
    QElapsedTimer since;
    since.start();
    // A failed case keeps its directory: the console, QEMU's log, the screendumps, the sound.
    dir.setAutoRemove(false);
    QVERIFY2(guest.start(), qPrintable(report(guest, guest.error())));

    const Fields booted = guest.waitFor(QStringLiteral("booted"), bootTimeout);
    QVERIFY2(!booted.isEmpty(), qPrintable(report(guest, guest.error())));
    const Fields installed = guest.waitFor(QStringLiteral("installed"), launchTimeout);
    QVERIFY2(installed.number(QStringLiteral("status")) == 0,
        qPrintable(report(guest, QStringLiteral("the .deb did not install: ") + guest.error())));
    const Fields session = guest.waitFor(QStringLiteral("session"), sessionTimeout);
    if (session.isEmpty()) {
        // What the screen showed instead, kept with the case.
        const QString why = guest.error();
        guest.screendump(QStringLiteral("no-session"));
        QFAIL(qPrintable(report(guest, QStringLiteral("the session did not come up: ") + why)));
    }
    qInfo("measured: booted at %lld ms of the guest's clock, session up %lld ms after QEMU started",
        booted.number(QStringLiteral("ms")), since.elapsed());

    // The desktop as it came up: its panel or background, no true frame.
    const QImage before = guest.screendump(QStringLiteral("desktop-before"));
    QVERIFY2(!before.isNull(), qPrintable(report(guest, guest.error())));
    QVERIFY2(frameIn(before) < 0, "the desktop shows a true frame before the program ran");
    const QSize output = before.size();
    qInfo("measured: output %dx%d", output.width(), output.height());
    // The pointer over where the window comes, off the disc's centre.
    QVERIFY2(guest.movePointer(output.width() / 2 + 300, output.height() / 2 + 100, output.width(),
                 output.height()),
        qPrintable(guest.error()));

    // The natural run: started from its entry, judged at the scanout while it runs.
    const QString recording = dir.filePath(QStringLiteral("run.wav"));
    QVERIFY2(guest.startRecording(recording), qPrintable(guest.error()));
    QVERIFY(guest.send("launch"));
    const Fields launcher = guest.waitFor(QStringLiteral("launcher"), launchTimeout);
    QVERIFY2(launcher.number(QStringLiteral("status")) == 0,
        qPrintable(report(guest, QStringLiteral("the launcher failed: ") + guest.error())));
    int frames = 0, shots = 0, lastFrame = -1, firstFrame = -1;
    QStringList seen;
    Fields ended;
    for (int shot = 0; ended.isEmpty(); ++shot) {
        const QImage image
            = guest.screendump(QStringLiteral("run-%1").arg(shot, 3, 10, QLatin1Char('0')));
        QVERIFY2(!image.isNull(), qPrintable(report(guest, guest.error())));
        const int d = frameIn(image);
        seen.append(QStringLiteral("%1@%2").arg(d).arg(since.elapsed()));
        ++shots;
        if (d >= 0) {
            if (firstFrame < 0)
                firstFrame = shot;
            // Once its window shows, every screendump until the end shows a true frame.
            QVERIFY2(lastFrame < 0 || lastFrame == shot - 1,
                qPrintable(QStringLiteral("a screendump between true frames showed something "
                                          "else: %1")
                               .arg(seen.join(QLatin1Char(' ')))));
            lastFrame = shot;
            ++frames;
        }
        QVERIFY2(QSize(image.size()) == output, "the output's size changed");
        ended = guest.waitFor(QStringLiteral("ended"), 200);
        QVERIFY2(since.elapsed() < bootTimeout + sessionTimeout + Bounds::hung,
            qPrintable(report(guest, QStringLiteral("no end"))));
    }
    // What the guest still had buffered reaches the recording: the session's own round trip, then
    // as long again as the sound server's buffers hold at most (a second).
    QVERIFY(guest.send("ping"));
    QVERIFY2(
        !guest.waitFor(QStringLiteral("pong"), launchTimeout).isEmpty(), qPrintable(guest.error()));
    QTest::qSleep(2000);
    guest.stopRecording();
    qInfo("measured: %d screendumps, %d true frames (diameters %s)", shots, frames,
        qPrintable(seen.join(QLatin1Char(' '))));
    qInfo("measured: ended status %lld after %lld ms of the guest's clock",
        ended.number(QStringLiteral("status")), ended.number(QStringLiteral("ms")));
    QVERIFY2(frames >= runShotsAtLeast,
        qPrintable(QStringLiteral("%1 of %2 screendumps showed a true frame: %3")
                       .arg(frames)
                       .arg(shots)
                       .arg(seen.join(QLatin1Char(' ')))));
    QCOMPARE(ended.number(QStringLiteral("status")), qint64(0));
    QVERIFY2(ended.number(QStringLiteral("ms")) >= Bounds::limit
            && ended.number(QStringLiteral("ms")) <= Bounds::hung,
        qPrintable(QStringLiteral("ended after %1 ms").arg(ended.number(QStringLiteral("ms")))));
    // A software cursor is in every screendump judged above; a hardware cursor plane is not.
    if (!softwareCursor)
        qInfo("the pointer: on a hardware cursor plane, not in the screendumps: not judged");

    // The desktop again, judged with the sound once the closed run is done too.
    const qint64 afterEnd = desktopShownWithin(guest, QStringLiteral("desktop-after"));
    const auto judgeNaturalRun = [&] {
        QVERIFY2(afterEnd >= 0, "the last frame stayed on the screen after the program ended");
        // The speakers: the sound file, once, at the level it was played.
        QFile wav(recording);
        QVERIFY2(wav.open(QIODevice::ReadOnly), "no recording");
        const QVector<qint16> recorded = wavSamples(wav.readAll());
        const QVector<qint16> reference = soundFileSamples();
        const SoundPlay play
            = measureSound(recorded, reference, recorded.size() / Recording::channels);
        qInfo("measured: sound correlation %.4f, level %.3f of the file's, %lld of %lld frames "
              "played, peak %d after it",
            play.correlation, play.gain, play.played,
            qint64(reference.size() / Recording::channels), play.after);
        QVERIFY2(play.whole, "the sound did not play whole");
        QVERIFY2(play.correlation >= 0.99, qPrintable(QString::number(play.correlation)));
        // Once: silence after it, far below any beat's peak. Its level is the guest's mixer's (the
        // sound server's default volume on the codec's amplifier), reported, not judged.
        QVERIFY2(play.after < Bounds::playingPeak,
            qPrintable(QStringLiteral("peak %1 after the sound: it played again").arg(play.after)));
    };

    // The closed run: the desktop's close binding (Alt+F4), once a true frame shows.
    const auto finish = [&] {
        guest.stop();
        qInfo("measured: QEMU's peak resident memory %lld MB, the case %lld ms",
            guest.peakMemory() / 1024, since.elapsed());
        dir.setAutoRemove(true);
    };
    if (closeKeys.isEmpty()) {
        qInfo("%s binds no key to closing a window: no closed run", qPrintable(desktop));
        judgeNaturalRun();
        if (!QTest::currentTestFailed())
            finish();
        return;
    }
    QVERIFY(guest.send("launch"));
    QVERIFY2(
        guest.waitFor(QStringLiteral("launcher"), launchTimeout).number(QStringLiteral("status"))
            == 0,
        qPrintable(report(guest, guest.error())));
    bool shown = false;
    for (int shot = 0; !shown && shot < 200; ++shot)
        shown = frameIn(guest.screendump(QStringLiteral("close-%1").arg(shot))) >= 0;
    QVERIFY2(
        shown, qPrintable(report(guest, QStringLiteral("the second run showed no true frame"))));
    QVERIFY2(guest.sendKeys(closeKeys), qPrintable(guest.error()));
    const Fields closed = guest.waitFor(QStringLiteral("ended"), Bounds::hung);
    QVERIFY2(!closed.isEmpty(), qPrintable(report(guest, guest.error())));
    qInfo("measured: closed, ended status %lld after %lld ms of the guest's clock",
        closed.number(QStringLiteral("status")), closed.number(QStringLiteral("ms")));
    QCOMPARE(closed.number(QStringLiteral("status")), qint64(0));
    QVERIFY2(closed.number(QStringLiteral("ms")) < Bounds::limit,
        "it ran to its limit: Alt+F4 did not close it");
    // The session goes on: its desktop shows and its agent answers.
    const qint64 afterClose = desktopShownWithin(guest, QStringLiteral("desktop-closed"));
    QVERIFY2(afterClose >= 0, "the closed window's frame stayed on the screen");
    qInfo("measured: the desktop shown again %lld ms after the end, %lld ms after the close",
        afterEnd, afterClose);
    QVERIFY(guest.send("ping"));
    QVERIFY2(!guest.waitFor(QStringLiteral("pong"), launchTimeout).isEmpty(),
        qPrintable(report(guest, QStringLiteral("the session did not go on"))));
    judgeNaturalRun();
    if (!QTest::currentTestFailed())
        finish();
}

QTEST_GUILESS_MAIN(TestBooted)
#include "tst_booted.moc"

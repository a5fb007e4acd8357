// The built program on each desktop people run, one row per desktop, session and sound server:
// each row starts the desktop from its Debian packages, runs the program through to its end and
// then once more to close it the desktop's own way, and checks it only from outside: the
// screenshots, the pointer's cursor image, the frames reaching the screen, the recording, the exit
// status and the output streams.
#include "desktopchecks.h"
#include "framematch.h"
#include "soundmatch.h"
#include "stage.h"

#include <QtTest>

#include <iterator>

namespace {

using Manager = Stage::WindowManager;
using Sound = Stage::SoundServer;

// How a user closes the window there: the EWMH close request, as a task bar or the window
// manager's own close shortcut sends it, or i3's command, as its close binding runs it.
enum class Close { Request, I3Kill };

struct Row
{
    const char *name;
    Manager manager;
    Sound sound;
    Close close;
};

// The rows, each its own CTest test (tests/desktops/CMakeLists.txt lists them; rowsAreTests
// checks that the two agree).
const Row rows[] = {
    {"x11_openbox_pulseaudio", Manager::Openbox, Sound::PulseAudio, Close::Request},
    {"x11_xfwm4_pulseaudio", Manager::Xfwm4, Sound::PulseAudio, Close::Request},
    {"x11_i3_pulseaudio", Manager::I3, Sound::PulseAudio, Close::I3Kill},
    {"x11_kwin_pulseaudio", Manager::KWin, Sound::PulseAudio, Close::Request},
    {"x11_mutter_pulseaudio", Manager::Mutter, Sound::PulseAudio, Close::Request},
    {"x11_gnome-shell_pulseaudio", Manager::GnomeShell, Sound::PulseAudio, Close::Request},
    {"x11_openbox_pipewire", Manager::Openbox, Sound::PipeWire, Close::Request},
    {"x11_openbox_pipewire-44100", Manager::Openbox, Sound::PipeWireAt44100, Close::Request},
    {"x11_xfwm4_pipewire", Manager::Xfwm4, Sound::PipeWire, Close::Request},
};

// What each window manager calls itself on the root window.
QString managerName(Manager manager)
{
    switch (manager) {
    case Manager::Openbox:
        return QStringLiteral("Openbox");
    case Manager::Xfwm4:
        return QStringLiteral("Xfwm4");
    case Manager::I3:
        return QStringLiteral("i3");
    case Manager::KWin:
        return QStringLiteral("KWin");
    case Manager::Mutter:
        return QStringLiteral("Mutter");
    case Manager::GnomeShell:
        return QStringLiteral("GNOME Shell");
    }
    return QString();
}

// How long a desktop may show the window unplaced or in its opening animation: openbox, xfwm4
// and i3 show the first frame at once, KWin maps the window once at its own size first, mutter
// and gnome-shell fade and scale it in (250 to 1000 ms on two loaded cores, in software).
qint64 settleTime(Manager manager)
{
    switch (manager) {
    case Manager::KWin:
    case Manager::Mutter:
    case Manager::GnomeShell:
        return 2000;
    default:
        return 300;
    }
}

const QSize screen(800, 600);
// The end: on the first frame past 15000 ms of the window's clock, which starts as the program
// creates its window; and the close, at once.
const qint64 endLow = 15000;
const qint64 endHigh = 15300;
const qint64 promptly = 2000;
const qint64 closeAt = 3000; // after launch, while the sound plays
const int shotInterval = 50;

QString geometry(const QSize &size)
{
    return QStringLiteral("0,0,%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

Q_DECLARE_METATYPE(Manager)
Q_DECLARE_METATYPE(Sound)
Q_DECLARE_METATYPE(Close)

class TestDesktops : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void rowsAreTests();

private:
    void checkFrames(const QStringList &watched, qint64 launchedAt, qint64 settle);
};

void TestDesktops::run_data()
{
    QTest::addColumn<Manager>("manager");
    QTest::addColumn<Sound>("sound");
    QTest::addColumn<Close>("close");
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.manager << row.sound << row.close;
}

// A full run, then one closed by the desktop while its sound plays, on one desktop.
void TestDesktops::run()
{
    QFETCH(Manager, manager);
    QFETCH(Sound, sound);
    QFETCH(Close, close);

    Stage::Options options;
    options.screenSize = screen;
    options.manager = manager;
    options.sound = sound;
    Stage stage(options);
    KeepOnFailure keep {stage};
    const qint64 startedAt = Stage::now();
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    qInfo("desktop: %s ready in %lld ms", qPrintable(stage.windowManagerName()),
        Stage::now() - startedAt);
    QCOMPARE(stage.windowManagerName(), managerName(manager));

    // The control for the blank pointer: before launch the check sees the desktop's cursor.
    const QString cursorBefore
        = probe(stage, {QStringLiteral("state")}).value(QStringLiteral("cursor"));
    QVERIFY2(cursorBefore.startsWith(QLatin1String("visible")), qPrintable(cursorBefore));

    // The full run.
    const QString shots = stage.directory() + QStringLiteral("/shots");
    QVERIFY(QDir().mkpath(shots));
    QProcess *watch = stage.launch(
        QStringLiteral(PROBE_BIN), {QStringLiteral("watch"), shots, QString::number(shotInterval)});
    QProcess *frames = stage.launch(QStringLiteral(PROBE_BIN), {QStringLiteral("frames")});
    QProcess *program = stage.launch(QStringLiteral(REDPULSE_BIN));
    QVERIFY2(program->state() == QProcess::Running, qPrintable(program->errorString()));
    const qint64 launchedAt = stage.launchedAt(program);
    qint64 endedAt = -1;
    connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [&endedAt] { endedAt = Stage::now(); });
    QVERIFY2(QTest::qWaitFor([&] { return endedAt >= 0; }, int(endHigh + 15000)),
        "the program did not end");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return watch->state() == QProcess::NotRunning
                         && frames->state() == QProcess::NotRunning;
                 },
                 10000),
        "the window did not go away");
    const qint64 took = endedAt - launchedAt;
    const QByteArray out = program->readAllStandardOutput();
    const QByteArray err = program->readAllStandardError();
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QVERIFY2(out.isEmpty(), out.constData());
    // What the toolkit says on this desktop, if anything, is the platform layer's.
    for (const QByteArray &line : err.trimmed().split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("qt."), line.constData());
    if (!err.isEmpty())
        qInfo("the toolkit says: %s", err.trimmed().replace('\n', " | ").constData());

    const QHash<QString, QString> counted
        = fields(QString::fromLocal8Bit(frames->readAllStandardOutput()).trimmed());
    const int frameCount = counted.value(QStringLiteral("count")).toInt();
    const qint64 firstFrame = counted.value(QStringLiteral("first")).toLongLong();
    const qint64 lastFrame = counted.value(QStringLiteral("last")).toLongLong();
    const double fps
        = lastFrame > firstFrame ? (frameCount - 1) * 1000.0 / double(lastFrame - firstFrame) : 0;

    const QByteArray watched = watch->readAllStandardOutput();
    QFile log(stage.directory() + QStringLiteral("/watch.log"));
    QVERIFY(log.open(QIODevice::WriteOnly) && log.write(watched) == watched.size());
    log.close();
    checkFrames(
        QString::fromLocal8Bit(watched).split(QLatin1Char('\n')), launchedAt, settleTime(manager));
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(took >= endLow && took <= endHigh,
        qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QVERIFY2(frameCount > 0, "no frame reached the screen");
    SoundCheck heard;
    checkSound(stage, launchedAt, endedAt, soundLatencyBound,
        sound == Sound::PipeWire ? Match::Resampled : Match::Exact, &heard);
    if (QTest::currentTestFailed())
        return;
    // The row is what it says: at its 48 kHz clock PipeWire does resample.
    QVERIFY2(sound != Sound::PipeWire || !heard.exact, "PipeWire at 48 kHz played it unchanged");

    // The closed run, on the same desktop.
    QProcess *second = stage.launch(QStringLiteral(REDPULSE_BIN));
    const qint64 secondAt = stage.launchedAt(second);
    qint64 secondEnded = -1;
    connect(second, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [&secondEnded] { secondEnded = Stage::now(); });
    QCOMPARE(probe(stage, {QStringLiteral("wait")}).value(QStringLiteral("window")),
        QStringLiteral("yes"));
    QVERIFY(QTest::qWaitFor([&] { return Stage::now() >= secondAt + closeAt; }, closeAt + 1000));
    QVERIFY2(secondEnded < 0, "the second run ended before its close");
    qint64 closedAt = -1;
    if (close == Close::I3Kill) {
        QProcess *kill = stage.launch(QStringLiteral("i3-msg"), {QStringLiteral("kill")});
        closedAt = Stage::now();
        QVERIFY(kill->waitForFinished(10000));
        QVERIFY2(kill->exitCode() == 0, kill->readAllStandardError().constData());
    } else {
        closedAt = probe(stage, {QStringLiteral("close-request")})
                       .value(QStringLiteral("at"), QStringLiteral("-1"))
                       .toLongLong();
        QVERIFY(closedAt > 0);
    }
    QVERIFY2(QTest::qWaitFor([&] { return secondEnded >= 0; }, int(promptly + 5000)),
        "the closed run did not end");
    const qint64 closeLatency = secondEnded - closedAt;
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY2(closeLatency <= promptly,
        qPrintable(QStringLiteral("ended %1 ms after the close").arg(closeLatency)));
    // Cut short while its sound played.
    const QVector<qint16> recorded = samples(stage.recording());
    const int loudness = peak(recorded, frameAt(stage, closedAt - 400), frameAt(stage, closedAt));
    QVERIFY2(loudness > 1000, qPrintable(QStringLiteral("peak %1 before the close").arg(loudness)));

    qInfo("measured: %s; frames exact; ended %lld ms after launch; closed in %lld ms; sound from "
          "%lld ms, %s; %.1f frames per second reached the screen",
        qPrintable(stage.windowManagerName()), took, closeLatency, heard.onset,
        heard.exact ? "bit for bit" : "resampled", fps);
}

// Every screenshot the watch took while the window was there, once it shows its first true frame,
// shows a true frame on the whole screen, with the pointer over it blank; and the diameters
// follow the clock. Before that, for at most `settle` ms from the window's mapping, the desktop
// may still be placing it or, compositing, animating its opening.
void TestDesktops::checkFrames(const QStringList &watched, qint64 launchedAt, qint64 settle)
{
    int leading = 0;
    qint64 mappedAt = -1, settledAt = -1;
    QList<qint64> phases;
    QSet<int> seen;
    for (const QString &line : watched) {
        const QHash<QString, QString> shot = fields(line);
        if (shot.value(QString()) != QLatin1String("shot"))
            continue;
        const QString where = QStringLiteral(" (%1)").arg(line);
        const qint64 at = shot.value(QStringLiteral("at")).toLongLong();
        if (mappedAt < 0)
            mappedAt = at;
        const QImage image(shot.value(QStringLiteral("file")));
        QCOMPARE(image.size(), screen);
        const int d = matchingDiameter(image);
        if (phases.isEmpty() && d < 0) {
            QVERIFY2(at - mappedAt <= settle,
                qPrintable(QStringLiteral("no true frame %1 ms after the window was mapped")
                               .arg(at - mappedAt)
                    + where));
            ++leading;
            continue;
        }
        QVERIFY2(d >= 0, qPrintable(QStringLiteral("no true frame equals") + where));
        if (settledAt < 0)
            settledAt = at;
        QCOMPARE(shot.value(QStringLiteral("geometry")) + where, geometry(screen) + where);
        QCOMPARE(shot.value(QStringLiteral("pointer")) + where, QStringLiteral("in") + where);
        QCOMPARE(shot.value(QStringLiteral("cursor")) + where, QStringLiteral("blank") + where);
        seen.insert(d);
        phases.append(((at - launchedAt - d) % 400 + 400) % 400);
    }
    const qint64 spread = circularSpread(phases), bulk = circularSpread(phases, 0.9);
    qInfo("%d true frames, %d screenshots before the first, %lld ms after the mapping; %d "
          "distinct diameters; phase spread %lld ms, %lld ms for 90%%",
        int(phases.size()), leading, settledAt - mappedAt, int(seen.size()), spread, bulk);
    // One each 50 ms for 15 s, as far as a loaded machine keeps up.
    QVERIFY2(phases.size() >= 100, "too few screenshots");
    if (bulk > 100) {
        QStringList listed;
        for (qint64 phase : qAsConst(phases))
            listed << QString::number(phase);
        qInfo("phases: %s", qPrintable(listed.join(QLatin1Char(' '))));
    }
    // Time minus diameter stays put, modulo the period: the disc follows the clock. A frame's age
    // when captured varies with the load and, compositing, with the compositor's own frames
    // (gnome-shell shows the first frame until its opening animation ends); a disc that followed
    // anything but the clock would spread over the whole period.
    QVERIFY2(bulk <= 100,
        qPrintable(QStringLiteral("diameters off the clock by %1 ms for 90%").arg(bulk)));
    QVERIFY2(seen.size() >= phases.size() / 2, "the diameters do not spread over the period");
}

// Each row is a CTest test of its own: the list that CMake made them from is the rows'.
void TestDesktops::rowsAreTests()
{
    QStringList names;
    for (const Row &row : rows)
        names << QString::fromLatin1(row.name);
    QCOMPARE(QStringLiteral(CTEST_ROWS).split(QLatin1Char(',')), names);
}

QTEST_MAIN(TestDesktops)
#include "tst_desktops.moc"

// The built program on a real desktop (X server, window manager, sound server), run as a
// desktop runs it and checked only from outside its process: by screenshots, the pointer's
// cursor image, the sound sink's recording, the exit status and the output streams.
#include "desktopchecks.h"
#include "framematch.h"
#include "soundmatch.h"
#include "stage.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

enum class Action { None, Input, Close, Terminate };

const qint64 limit = 15000;
// How long a loaded 2-core machine may take past the limit, and to act on a close or a signal.
const qint64 endBound = 25000;
const qint64 promptly = 2000;
const qint64 actAt = 4000; // while the sound still plays
const int shotInterval = 50;

QString geometry(const QSize &size)
{
    return QStringLiteral("0,0,%1x%2").arg(size.width()).arg(size.height());
}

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

private:
    void checkFrames(
        const QStringList &watched, qint64 launchedAt, const QSize &screen, qreal scale);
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

    Stage::Options options;
    options.screenSize = screen;
    options.windowManager = windowManager;
    options.soundServer = sound;
    Stage stage(options);
    KeepOnFailure keep {stage};
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));

    // The control for the blank pointer: before launch the check sees the normal cursor.
    const QString cursorBefore
        = probe(stage, {QStringLiteral("state")}).value(QStringLiteral("cursor"));
    QVERIFY2(cursorBefore.startsWith(QLatin1String("visible")), qPrintable(cursorBefore));

    const QString shots = stage.directory() + QStringLiteral("/shots");
    QVERIFY(QDir().mkpath(shots));
    QProcess *watch = stage.launch(
        QStringLiteral(PROBE_BIN), {QStringLiteral("watch"), shots, QString::number(shotInterval)});

    QProcessEnvironment extra;
    if (scale != 1.0)
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    QProcess *program = stage.launch(QStringLiteral(REDPULSE_BIN), arguments, extra);
    QVERIFY2(program->state() == QProcess::Running, qPrintable(program->errorString()));
    const qint64 launchedAt = stage.launchedAt(program);
    qint64 endedAt = -1;
    connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [&endedAt] { endedAt = Stage::now(); });

    qint64 actedAt = -1;
    if (action != Action::None) {
        QVERIFY(QTest::qWaitFor([&] { return Stage::now() >= launchedAt + actAt; }, actAt + 1000));
        if (action == Action::Input) {
            // Only a focused window under the pointer makes the input a test of the program.
            const auto state = probe(stage, {QStringLiteral("state")});
            QCOMPARE(state.value(QStringLiteral("focus")), QStringLiteral("in"));
            QCOMPARE(state.value(QStringLiteral("pointer")), QStringLiteral("in"));
            for (const QString &key : QStringList {"Escape", "q", "space", "Return"})
                QVERIFY(!probe(stage, {QStringLiteral("key"), key}).isEmpty());
            for (const QString &button : QStringList {"1", "2", "3"})
                QVERIFY(!probe(stage, {QStringLiteral("click"), button}).isEmpty());
        } else if (action == Action::Close) {
            actedAt = probe(stage, {QStringLiteral("close")})
                          .value(QStringLiteral("at"), QStringLiteral("-1"))
                          .toLongLong();
            QVERIFY(actedAt > 0);
        } else {
            actedAt = Stage::now();
            QCOMPARE(::kill(pid_t(program->processId()), SIGTERM), 0);
        }
    }

    QVERIFY2(QTest::qWaitFor([&] { return endedAt >= 0; }, int(endBound + 5000)),
        "the program did not end");
    QVERIFY2(QTest::qWaitFor([&] { return watch->state() == QProcess::NotRunning; }, 10000),
        "the window did not go away");
    const qint64 took = endedAt - launchedAt;
    const QByteArray out = program->readAllStandardOutput();
    const QByteArray err = program->readAllStandardError();
    qInfo("ended after %lld ms: %s %d", took,
        program->exitStatus() == QProcess::NormalExit ? "status" : "signal", program->exitCode());

    if (action == Action::Terminate) {
        // The default action: killed by the signal (Qt reports the signal as the exit code).
        QCOMPARE(program->exitStatus(), QProcess::CrashExit);
        QCOMPARE(program->exitCode(), int(SIGTERM));
    } else {
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }
    if (actedAt >= 0) {
        qInfo("ended %lld ms after the close or signal", endedAt - actedAt);
        QVERIFY2(endedAt - actedAt <= promptly,
            qPrintable(
                QStringLiteral("ended %1 ms after the close or signal").arg(endedAt - actedAt)));
    } else {
        QVERIFY2(took >= limit && took <= endBound,
            qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    }

    if (sound) {
        QVERIFY2(out.isEmpty(), out.constData());
        QVERIFY2(err.isEmpty(), err.constData());
    } else if (!err.isEmpty()) {
        qInfo("without a sound server the toolkit says: %s", err.trimmed().constData());
    }

    checkFrames(QString::fromLocal8Bit(watch->readAllStandardOutput()).split(QLatin1Char('\n')),
        launchedAt, screen, scale);
    if (QTest::currentTestFailed())
        return;

    if (sound && actedAt < 0) {
        checkSound(stage, launchedAt, endedAt);
    } else if (sound) {
        // It was cut short while the sound was still playing.
        const QVector<qint16> recorded = samples(stage.recording());
        const int loudness = peak(recorded, frameAt(stage, actedAt - 400), frameAt(stage, actedAt));
        QVERIFY2(
            loudness > 1000, qPrintable(QStringLiteral("peak %1 before the end").arg(loudness)));
    }
}

// Every screenshot the watch took while the window was there shows a true frame on the whole
// screen, the diameters follow the clock, and the pointer over the window is blank.
void TestDesktop::checkFrames(
    const QStringList &watched, qint64 launchedAt, const QSize &screen, qreal scale)
{
    int leading = 0, pointerIn = 0;
    QList<qint64> phases;
    QSet<int> seen;
    for (const QString &line : watched) {
        const QHash<QString, QString> shot = fields(line);
        if (shot.value(QString()) != QLatin1String("shot"))
            continue;
        const QString where = QStringLiteral(" (%1)").arg(line);
        QCOMPARE(shot.value(QStringLiteral("geometry")) + where, geometry(screen) + where);
        if (shot.value(QStringLiteral("pointer")) == QLatin1String("in")) {
            ++pointerIn;
            QCOMPARE(shot.value(QStringLiteral("cursor")) + where, QStringLiteral("blank") + where);
        }

        const QImage image(shot.value(QStringLiteral("file")));
        QCOMPARE(image.size(), screen);
        const int d = matchingDiameter(image, scale);
        // Up to two screenshots may show the window mapped before its first frame is painted.
        if (d < 0) {
            QVERIFY2(phases.isEmpty() && ++leading <= 2,
                qPrintable(QStringLiteral("no true frame equals") + where));
            continue;
        }
        seen.insert(d);
        const qint64 at = shot.value(QStringLiteral("at")).toLongLong() - launchedAt;
        phases.append(((at - d) % 400 + 400) % 400);
    }
    const qint64 spread = circularSpread(phases), bulk = circularSpread(phases, 0.9);
    const int largest = seen.isEmpty() ? -1 : *std::max_element(seen.begin(), seen.end());
    qInfo("%d true frames, %d before the first; %d distinct diameters up to %d; phase spread %lld "
          "ms, %lld ms for 90%%; pointer over the window in %d",
        int(phases.size()), leading, int(seen.size()), largest, spread, bulk, pointerIn);
    QVERIFY2(phases.size() >= 5, "too few screenshots");
    QVERIFY2(pointerIn == phases.size() + leading, "the pointer was not over the window");
    // Time minus diameter stays put, modulo the period: the disc follows the clock. A frame's age
    // when it is captured varies with the load; a disc that followed anything but the clock
    // would spread over the whole period.
    QVERIFY2(bulk <= 40 && spread <= 100,
        qPrintable(QStringLiteral("diameters off the clock by %1 ms").arg(spread)));
    // Screenshots land at all phases of the pulse, so the sawtooth shows its range.
    QVERIFY2(seen.size() >= phases.size() / 2, "the diameters do not spread over the period");
    QVERIFY2(phases.size() < 40 || largest >= 300, "no large disc seen");
}

// Without a window manager nobody makes the window full screen: the toolkit's xcb platform
// leaves it at its own default size (the -geometry row covers that case).
void TestDesktop::withoutWindowManager()
{
    Stage::Options options;
    options.windowManager = false;
    options.soundServer = false;
    Stage stage(options);
    KeepOnFailure keep {stage};
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    QProcess *program = stage.launch(QStringLiteral(REDPULSE_BIN));
    QVERIFY2(program->state() == QProcess::Running, qPrintable(program->errorString()));
    const QHash<QString, QString> state = probe(stage, {QStringLiteral("wait")});
    QCOMPARE(state.value(QStringLiteral("window")), QStringLiteral("yes"));
    qInfo(
        "window without a window manager: %s", qPrintable(state.value(QStringLiteral("geometry"))));
    QVERIFY(state.value(QStringLiteral("geometry")) != geometry(options.screenSize));
}

// The run ends on the first frame with more than 15000 ms on the window's clock, not on one with
// exactly 15000. With the program's monotonic clock stepping in whole seconds, a frame is painted
// at each step: at 1000 ms (diameter 200) and then each second; 15000 ms is painted and shown for
// a second, and 16000 ms ends the run, 15 s after the first step.
void TestDesktop::limitIsStrict()
{
    Stage::Options options;
    options.soundServer = false; // the sound's own timing runs on the same clock
    Stage stage(options);
    KeepOnFailure keep {stage};
    QVERIFY2(stage.start(), qPrintable(stage.errorString()));
    const QString shots = stage.directory() + QStringLiteral("/shots");
    QVERIFY(QDir().mkpath(shots));
    QProcess *watch = stage.launch(
        QStringLiteral(PROBE_BIN), {QStringLiteral("watch"), shots, QString::number(shotInterval)});
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(STEPPED_CLOCK));
    QProcess *program = stage.launch(QStringLiteral(REDPULSE_BIN), {}, extra);
    qint64 endedAt = -1;
    connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [&endedAt] { endedAt = Stage::now(); });
    QVERIFY2(QTest::qWaitFor([&] { return endedAt >= 0; }, int(endBound + 10000)),
        "the program did not end");
    QVERIFY(QTest::qWaitFor([&] { return watch->state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);

    // The window's clock started on a whole second and reads whole seconds: its frames show 200
    // in the odd seconds after that start and 0 in the even ones. The parity tells which of the
    // two seconds around the launch it started on, however late the first frame came.
    struct Shot
    {
        qint64 at;
        int diameter;
    };
    QList<Shot> seen;
    for (const QString &line : QString::fromLocal8Bit(watch->readAllStandardOutput()).split('\n')) {
        const QHash<QString, QString> shot = fields(line);
        if (shot.value(QString()) != QLatin1String("shot"))
            continue;
        const int d = matchingDiameter(QImage(shot.value(QStringLiteral("file"))));
        QVERIFY2(
            d == 0 || d == 200, qPrintable(QStringLiteral("diameter %1 in %2").arg(d).arg(line)));
        seen.append({shot.value(QStringLiteral("at")).toLongLong(), d});
    }
    QVERIFY2(seen.size() >= 20, qPrintable(QStringLiteral("%1 screenshots").arg(seen.size())));

    const qint64 launchedAt = stage.launchedAt(program);
    qint64 start = -1;
    int fewestWrong = int(seen.size()) + 1;
    int judged = 0;
    for (qint64 candidate = launchedAt / 1000 * 1000; candidate <= launchedAt + 1000;
         candidate += 1000) {
        int wrong = 0;
        int count = 0;
        for (const Shot &shot : qAsConst(seen)) {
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

    // Quitting on the first frame past 15000 ms ends the run as the clock reads 16000 ms; quitting
    // at 15000 ms would end it a second sooner.
    const qint64 after = endedAt - start;
    qInfo("%d screenshots, the run ended %lld ms after its clock started", int(seen.size()), after);
    QVERIFY2(after >= 15600 && after <= 17500,
        qPrintable(QStringLiteral("ended %1 ms after the clock started").arg(after)));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"

// The built program on real Wayland desktops (headless weston with its desktop shell, sway,
// kwin_wayland and gnome-shell, each with the stage's sound server), natively through Qt's
// wayland platform and through each compositor's XWayland, checked from outside its process: by
// the compositor's screenshots and close request, the sound sink's recording, the exit status
// and the output streams.
#include "bounds.h"
#include "desktopchecks.h"
#include "framematch.h"
#include "soundmatch.h"
#include "waylandstage.h"

#include <QtTest>

Q_DECLARE_METATYPE(WaylandStage::Compositor)
Q_DECLARE_METATYPE(WaylandStage::Path)

namespace {

const QSize defaultOutput(1024, 768);
// How long to wait for a run that does not end on time.
const qint64 hung = 30000;
// Screenshots until then are sure to be taken before the end, which is past the limit.
const qint64 lastShot = Bounds::limit - 2000;

// One desktop and one run of the program on it.
struct Run
{
    WaylandStage stage;
    // A failed case leaves weston's log, the recording and its screenshots for inspection.
    KeepOnFailure keep {stage};
    QProcess *program = nullptr;
    qint64 pid = 0;
    qint64 launchedAt = -1;
    qint64 endedAt = -1;

    Run(WaylandStage::Compositor compositor, WaylandStage::Path path,
        const QSize &output = defaultOutput, int scale = 1)
        : stage(compositor, path, options(output), scale)
    { }
    ~Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    static Stage::Options options(const QSize &output)
    {
        Stage::Options options;
        options.screenSize = output;
        return options;
    }

    bool start()
    {
        if (!stage.start())
            return false;
        qInfo("on %s", qPrintable(stage.version()));
        program = stage.launch(QStringLiteral(REDPULSE_BIN));
        pid = program->processId();
        launchedAt = stage.launchedAt(program);
        QObject::connect(program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            [this] { endedAt = Stage::now(); });
        return program->state() == QProcess::Running;
    }

    QString errorString() const { return program ? program->errorString() : stage.errorString(); }

    // The diameter of the true frame a screenshot shows, or -1; -2 when no screenshot was had.
    int shownDiameter(QImage *shot = nullptr)
    {
        const QImage image = stage.screenshot();
        if (shot)
            *shot = image;
        return image.isNull() ? -2 : matchingDiameter(image, stage.scale());
    }

    // Waits until the window shows its first true frame; its diameter, or a negative value.
    int waitForFrame()
    {
        int d = -1;
        if (!QTest::qWaitFor([&] { return endedAt >= 0 || (d = shownDiameter()) != -1; }, 10000))
            return -1;
        return d;
    }

    bool waitForEnd(qint64 ms) const
    {
        return QTest::qWaitFor([&] { return endedAt >= 0; }, int(ms));
    }

    qint64 took() const { return endedAt - launchedAt; }
};

} // namespace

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
    void sound_data();
    void sound();

private:
    void addPaths();
};

const WaylandStage::Compositor compositors[]
    = {WaylandStage::Compositor::Weston, WaylandStage::Compositor::Sway,
        WaylandStage::Compositor::KWin, WaylandStage::Compositor::GnomeShell};

void TestWayland::addPaths()
{
    QTest::addColumn<WaylandStage::Compositor>("compositor");
    QTest::addColumn<WaylandStage::Path>("path");
    for (const WaylandStage::Compositor compositor : compositors) {
        const QByteArray name = WaylandStage::compositorName(compositor).toLatin1();
        QTest::newRow(name + " native") << compositor << WaylandStage::Path::Native;
        QTest::newRow(name + " xwayland") << compositor << WaylandStage::Path::XWayland;
    }
}

void TestWayland::frames_data()
{
    QTest::addColumn<WaylandStage::Compositor>("compositor");
    QTest::addColumn<WaylandStage::Path>("path");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<int>("scale");
    for (const WaylandStage::Compositor compositor : compositors) {
        const QByteArray name = WaylandStage::compositorName(compositor).toLatin1();
        QTest::newRow(name + " native")
            << compositor << WaylandStage::Path::Native << defaultOutput << 1;
        QTest::newRow(name + " xwayland")
            << compositor << WaylandStage::Path::XWayland << defaultOutput << 1;
    }
    // A HiDPI output, drawn natively at its scale; smaller, so that its screenshots stay quick.
    // (The stage gives gnome-shell no scale.)
    for (const WaylandStage::Compositor compositor : compositors) {
        if (compositor != WaylandStage::Compositor::GnomeShell)
            QTest::newRow(WaylandStage::compositorName(compositor).toLatin1() + " native scale 2")
                << compositor << WaylandStage::Path::Native << QSize(640, 480) << 2;
    }
}

// The window covers the whole output, and every screenshot is a true frame, pixel for pixel.
void TestWayland::frames()
{
    QFETCH(WaylandStage::Compositor, compositor);
    QFETCH(WaylandStage::Path, path);
    QFETCH(QSize, output);
    QFETCH(int, scale);
    Run run(compositor, path, output, scale);
    if (!run.stage.screenshotLossless())
        QSKIP("this compositor's screenshots are not exact");
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    QVector<int> diameters = {run.waitForFrame()};
    QVERIFY2(diameters.first() >= 0,
        diameters.first() == -2 ? qPrintable(run.stage.errorString())
                                : "no true frame on screen in 10 s");
    while (diameters.size() < 8 && Stage::now() - run.launchedAt < lastShot) {
        QTest::qWait(Bounds::shotInterval);
        QImage shot;
        const int d = run.shownDiameter(&shot);
        QVERIFY2(d != -2, qPrintable(run.stage.errorString()));
        QCOMPARE(shot.size(), output * scale);
        if (d < 0) {
            const QString saved = run.stage.directory() + QStringLiteral("/not-a-frame.png");
            shot.save(saved);
            QFAIL(qPrintable(QStringLiteral("not a true frame: ") + saved));
        }
        diameters.append(d);
    }
    qInfo() << "true frames on screen, diameters:" << diameters;
    QVERIFY2(diameters.size() >= 4, "too few screenshots before the end");
    // A frozen window would show one frame throughout.
    QVERIFY(std::adjacent_find(diameters.begin(), diameters.end(), std::not_equal_to<>())
        != diameters.end());
    QVERIFY2(run.waitForEnd(hung), "the program did not end");
    QCOMPARE(run.program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.program->exitCode(), 0);
}

void TestWayland::endsOnItsOwn_data()
{
    addPaths();
}

void TestWayland::endsOnItsOwn()
{
    QFETCH(WaylandStage::Compositor, compositor);
    QFETCH(WaylandStage::Path, path);
    Run run(compositor, path);
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    QVERIFY2(run.waitForEnd(hung), "the program did not end");
    qInfo("ended after %lld ms", run.took());
    QCOMPARE(run.program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.program->exitCode(), 0);
    QVERIFY2(run.took() >= Bounds::endEarliest && run.took() <= Bounds::endLatest,
        qPrintable(QStringLiteral("ended %1 ms after launch, not %2 to %3")
                       .arg(run.took())
                       .arg(Bounds::endEarliest)
                       .arg(Bounds::endLatest)));

    const QByteArray out = run.program->readAllStandardOutput();
    QVERIFY2(out.isEmpty(), out.constData());
    // Whatever is on standard error is the toolkit's platform layer talking.
    const QList<QByteArray> said = run.program->readAllStandardError().trimmed().split('\n');
    for (const QByteArray &line : said)
        QVERIFY2(line.isEmpty() || line.startsWith("qt.qpa."), line.constData());
    qInfo("the toolkit says: %s", said.join(" | ").constData());
}

void TestWayland::closing_data()
{
    addPaths();
}

// Closed by the compositor, as the desktop does when its user closes the window.
void TestWayland::closing()
{
    QFETCH(WaylandStage::Compositor, compositor);
    QFETCH(WaylandStage::Path, path);
    Run run(compositor, path);
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    QVERIFY2(run.waitForFrame() >= 0, "the window showed no true frame");
    const qint64 closedAt = Stage::now();
    const QStringList closed = run.stage.closeWindows();
    QVERIFY2(run.waitForEnd(hung), "the program did not end");
    qInfo("closed %lld ms after launch, ended %lld ms later", closedAt - run.launchedAt,
        run.endedAt - closedAt);
    QCOMPARE(run.program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.program->exitCode(), 0);
    // Ended by the close, not by the time limit.
    QVERIFY2(run.took() < Bounds::limit,
        qPrintable(QStringLiteral("ended after %1 ms").arg(run.took())));

    // The window closed was the program's, on the path under test, and the log says so once.
    const QString window = QStringLiteral("%1 window 'redpulse' of pid %2")
                               .arg(path == WaylandStage::Path::Native ? "Wayland" : "XWayland")
                               .arg(run.pid);
    QCOMPARE(closed, QStringList {window});
    QCOMPARE(run.stage.log().count(QStringLiteral("closed ") + window), 1);
}

void TestWayland::sound_data()
{
    addPaths();
}

// The sound plays once from shortly after launch, as on X11: it does not depend on the display.
void TestWayland::sound()
{
    QFETCH(WaylandStage::Compositor, compositor);
    QFETCH(WaylandStage::Path, path);
    Run run(compositor, path);
    QVERIFY2(run.start(), qPrintable(run.errorString()));
    QVERIFY2(run.waitForEnd(hung), "the program did not end");
    QCOMPARE(run.program->exitCode(), 0);
    checkSound(run.stage, run.launchedAt, run.endedAt,
        path == WaylandStage::Path::Native ? Bounds::nativeWaylandSoundStartLatest
                                           : Bounds::soundStartLatest);
}

QTEST_MAIN(TestWayland)
#include "tst_wayland.moc"

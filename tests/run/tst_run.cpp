#include "bounds.h"

#include <QtTest>

#include <csignal>

#include <sys/resource.h>

// Whole runs of the built program on the offscreen platform, one case each: they end by
// themselves, with 0, when the time limit is past. And its start without a display to reach,
// which the toolkit alone handles.
class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void endsOnItsOwn_data();
    void endsOnItsOwn();
    void noDisplay_data();
    void noDisplay();
};

void TestRun::endsOnItsOwn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("platformFromCommandLine");

    QTest::newRow("no_arguments") << QStringList {} << false;
    QTest::newRow("stray_arguments") << QStringList {"--fast", "-q", "hello", "--", "-"} << false;
    QTest::newRow("toolkit_option") << QStringList {"-platform", "offscreen"} << true;
}

void TestRun::endsOnItsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, platformFromCommandLine);

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (platformFromCommandLine)
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No sound server here; the silent run must behave the same.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
    run.setProcessEnvironment(env);

    QElapsedTimer clock;
    clock.start();
    run.start(QStringLiteral(REDPULSE_BIN), arguments);
    QVERIFY2(run.waitForStarted(), qPrintable(run.errorString()));
    if (!run.waitForFinished(int(Bounds::hung)))
        run.kill();
    const qint64 took = clock.elapsed();
    QVERIFY2(run.state() == QProcess::NotRunning,
        qPrintable(QStringLiteral("did not end in %1 ms").arg(Bounds::hung)));
    qInfo("ended %lld ms after launch", took);
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(run.readAllStandardOutput().isEmpty());
    // Offscreen no frame is seen, so only the launch's clock times the run: the program's clock
    // starts after launch, so the end comes at least the limit after it. How late it may come
    // is not bounded here (only the hang above); the desktop suites judge that on its clock.
    QVERIFY2(took >= Bounds::limit,
        qPrintable(QStringLiteral("ended %1 ms after launch, before the limit").arg(took)));
}

void TestRun::noDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("variable");

    // Nothing listens on either: the test's own directory holds no socket.
    QTest::newRow("xcb_no_x_server") << QStringLiteral("xcb") << QStringLiteral("DISPLAY");
    QTest::newRow("wayland_no_compositor")
        << QStringLiteral("wayland") << QStringLiteral("WAYLAND_DISPLAY");
}

// The toolkit says it cannot start and aborts, at once: status 134, as docs/known-behaviour.md says.
void TestRun::noDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, variable);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QProcess run;
    run.setWorkingDirectory(directory.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory.path());
    env.insert(variable,
        variable == QLatin1String("DISPLAY") ? QStringLiteral(":1999")
                                             : QStringLiteral("none-here"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
    run.setProcessEnvironment(env);

    // No core for an abort that is expected.
    rlimit cores {};
    QVERIFY(::getrlimit(RLIMIT_CORE, &cores) == 0);
    const rlimit none {0, cores.rlim_max};
    QVERIFY(::setrlimit(RLIMIT_CORE, &none) == 0);
    run.start(QStringLiteral(REDPULSE_BIN), QStringList());
    const bool started = run.waitForStarted();
    ::setrlimit(RLIMIT_CORE, &cores);
    QVERIFY2(started, qPrintable(run.errorString()));
    if (!run.waitForFinished(int(Bounds::hung)))
        run.kill();
    QVERIFY2(run.state() == QProcess::NotRunning,
        qPrintable(QStringLiteral("did not end in %1 ms").arg(Bounds::hung)));
    const QByteArray said = run.readAllStandardError();
    QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    QCOMPARE(run.exitCode(), int(SIGABRT));
    QVERIFY2(said.contains("no Qt platform plugin could be initialized"), said.constData());
    QVERIFY(run.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"

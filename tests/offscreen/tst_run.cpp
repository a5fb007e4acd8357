#include "bounds.h"

#include <QtTest>

// Whole runs of the built program on the offscreen platform, one case each: they end by
// themselves, with 0, when the time limit is past.
class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void endsOnItsOwn_data();
    void endsOnItsOwn();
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

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"

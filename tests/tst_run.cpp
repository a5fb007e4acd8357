/*
 * Starts the built program once per case, with all runs going at the same time, then checks that
 * each ends by itself with code 0 and nothing on standard output. One clock, started before the
 * first launch, serves both the waits and the final time bounds, so these measure the whole batch.
 */
#include <QtTest>

// Whole runs of the built program on the offscreen platform.
class TestRun : public QObject
{
    Q_OBJECT

private slots:
    void endsOnItsOwn();
};

void TestRun::endsOnItsOwn()
{
    struct Case
    {
        // cppcheck-suppress unusedStructMember ; read below through cases.at(i), which it misses
        const char *name;
        QStringList arguments;
        bool platformFromCommandLine;
    };
    const QList<Case> cases = {
        {"no arguments", {}, false},
        {"stray arguments", {"--fast", "-q", "hello", "--", "-"}, false},
        {"toolkit option", {"-platform", "offscreen"}, true},
    };

    // All at once: each run takes 15 s.
    QList<QProcess *> runs;
    QElapsedTimer clock;
    clock.start();
    for (const Case &c : cases) {
        // Owned by the test object, so a check that returns early leaks nothing; a QProcess
        // destroyed while running kills its process.
        auto *run = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (c.platformFromCommandLine)
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No sound server here; the silent run must behave the same.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
        run->setProcessEnvironment(env);
        run->start(QStringLiteral(REDPULSE_BIN), c.arguments);
        QVERIFY2(run->waitForStarted(), qPrintable(run->errorString()));
        runs.append(run);
    }

    for (int i = 0; i < runs.size(); ++i) {
        QProcess *run = runs.at(i);
        const QByteArray name = cases.at(i).name;
        // Waits for what is left of the shared 25 s: with 16000 ms gone, 9000 ms. The minimum of 1
        // matters because -1 would mean no timeout. A false result can also mean the run had
        // already ended; kill() then does nothing and the state check passes.
        if (!run->waitForFinished(qMax(1, static_cast<int>(25000 - clock.elapsed()))))
            run->kill();
        QVERIFY2(run->state() == QProcess::NotRunning, name + " did not end in 25 s");
        QVERIFY2(run->exitStatus() == QProcess::NormalExit, name);
        QCOMPARE(run->exitCode(), 0);
        QVERIFY2(run->readAllStandardOutput().isEmpty(), name);
    }
    const qint64 took = clock.elapsed();
    QVERIFY2(took > 15000, qPrintable(QString::number(took)));
    // For three runs the upper bound is 23000 ms.
    QVERIFY2(took < 20000 + 1000 * runs.size(), qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(TestRun)
#include "tst_run.moc"

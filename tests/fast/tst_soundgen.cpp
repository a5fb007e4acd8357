/*
 * Runs the built sound generator as a separate process and checks its two outcomes: given one
 * writable path it must produce the committed file byte for byte, and given bad arguments it must
 * fail with a message and leave no file behind. Each run gets its own temporary directory, which
 * is removed when the test function returns.
 */
#include <QtTest>

// The built generator against the committed sound, so that the two never drift apart.
class TestSoundGen : public QObject
{
    Q_OBJECT

private slots:
    void writesTheCommittedFile();
    void refusesBadArguments_data();
    void refusesBadArguments();
};

void TestSoundGen::writesTheCommittedFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out.wav"));

    QProcess gen;
    gen.start(QStringLiteral(SOUNDGEN_BIN), {output});
    QVERIFY2(gen.waitForFinished(60000), qPrintable(gen.errorString()));
    // Checked before the exit code, which means something only if the process ended normally and
    // did not crash.
    QCOMPARE(gen.exitStatus(), QProcess::NormalExit);
    QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());

    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile committed(QStringLiteral(SOUND_FILE));
    QVERIFY2(committed.open(QIODevice::ReadOnly), qPrintable(committed.errorString()));
    const QByteArray actual = written.readAll();
    const QByteArray expected = committed.readAll();
    // Equal sizes are needed before the loop, which indexes both arrays by the length of one.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        if (actual.at(i) != expected.at(i))
            QFAIL(qPrintable(QString("first difference at byte %1: regenerate music/aasderr.wav "
                                     "with soundgen")
                                 .arg(i)));
    }
}

void TestSoundGen::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("two paths") << QStringList {"a.wav", "b.wav"};
    QTest::newRow("unwritable") << QStringList {"no-such-directory/out.wav"};
}

void TestSoundGen::refusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QProcess gen;
    // The relative paths of the rows resolve in this fresh directory, so "no-such-directory" is
    // surely missing and an a.wav written by mistake would show up in the listing below.
    gen.setWorkingDirectory(dir.path());
    gen.start(QStringLiteral(SOUNDGEN_BIN), arguments);
    QVERIFY2(gen.waitForFinished(60000), qPrintable(gen.errorString()));
    QCOMPARE(gen.exitStatus(), QProcess::NormalExit);
    QVERIFY(gen.exitCode() != 0);
    QVERIFY(!gen.readAllStandardError().isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestSoundGen)

#include "tst_soundgen.moc"

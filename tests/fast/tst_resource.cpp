// The sound in the built program, as it is shipped: the bytes of its binary, and what the program
// itself resolves when its main begins (resourcesatstart.cpp, preloaded into it).
#include <QtTest>

#include <QCryptographicHash>
#include <QtEndian>

class TestResource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsTheSoundFileOnceUncompressed();
    void resolvesWhenMainBegins();
    void treeHoldsOnlyTheSound();

private:
    QByteArray m_sound;
    QHash<QString, QString> m_atStart; // what the preload printed
};

void TestResource::initTestCase()
{
    QFile source(QStringLiteral(SOUND_FILE));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.errorString()));
    m_sound = source.readAll();
    QCOMPARE(m_sound.size(), 2258024);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(RESOURCES_AT_START));
#ifdef __SANITIZE_ADDRESS__
    // The preload comes before the sanitizer's runtime, which then asks to be first.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
#endif
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(REDPULSE_BIN), QStringList());
    QVERIFY2(program.waitForFinished(30000), "the program did not end at its start");
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
        qPrintable(QStringLiteral("ended with %1: %2")
                       .arg(program.exitCode())
                       .arg(QString::fromLocal8Bit(said))));
    for (const QByteArray &line : program.readAllStandardOutput().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            m_atStart.insert(
                QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    QVERIFY2(m_atStart.contains(QStringLiteral("resolves")),
        "the preload saw no QGuiApplication made by the program");
}

// The file's bytes lie in the binary as they are, once: a resource compressed, or not compiled
// in, is not there; one compiled in twice is there twice. The resource compiler writes an
// uncompressed file as its length, 32 bits big-endian, and its bytes.
void TestResource::holdsTheSoundFileOnceUncompressed()
{
    QFile binary(QStringLiteral(REDPULSE_BIN));
    QVERIFY2(binary.open(QIODevice::ReadOnly), qPrintable(binary.errorString()));
    const QByteArray bytes = binary.readAll();
    const int at = bytes.indexOf(m_sound);
    QVERIFY2(at >= 4, "the sound file's bytes are not in the binary");
    QCOMPARE(bytes.indexOf(m_sound, at + 1), -1);
    QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + at - 4), quint32(m_sound.size()));
}

// The program's first call into the toolkit finds the sound where main plays it from.
void TestResource::resolvesWhenMainBegins()
{
    QCOMPARE(m_atStart.value(QStringLiteral("resolves")), QStringLiteral("yes"));
    QCOMPARE(m_atStart.value(QStringLiteral("compression")), QStringLiteral("none"));
    QCOMPARE(m_atStart.value(QStringLiteral("size")), QString::number(m_sound.size()));
    QCOMPARE(m_atStart.value(QStringLiteral("sha256")),
        QString::fromLatin1(QCryptographicHash::hash(m_sound, QCryptographicHash::Sha256).toHex()));
}

// One collection of the program's own, which adds the sound and its folder to the tree and
// nothing else. What the toolkit registers depends on which of its libraries are loaded (an
// instrumented build loads more): the collection's part is what goes when it is unregistered.
void TestResource::treeHoldsOnlyTheSound()
{
    QCOMPARE(m_atStart.value(QStringLiteral("collections")), QStringLiteral("1"));
    QCOMPARE(
        m_atStart.value(QStringLiteral("ours")), QStringLiteral(":/music,:/music/aasderr.wav"));
}

QTEST_MAIN(TestResource)
#include "tst_resource.moc"

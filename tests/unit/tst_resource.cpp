/*
 * Checks that the sound compiled in through Qt's resource system is registered before main() runs
 * its first statement, is stored uncompressed with the same bytes as the file on disk, and is all
 * that the program's own collection adds. main() is written out because the first check must look
 * before QCoreApplication exists; it leaves the answer in a static flag that a test slot reads
 * later.
 */
#include <QtTest>

#include <QResource>

static bool s_resolvedAtStart = false;

class TestResource : public QObject
{
    Q_OBJECT

private slots:
    void resolvesBeforeMain();
    void holdsTheSoundFileUncompressed();
    void treeHoldsOnlyTheSound();
};

void TestResource::resolvesBeforeMain()
{
    QVERIFY(s_resolvedAtStart);
}

void TestResource::holdsTheSoundFileUncompressed()
{
    QResource resource(QStringLiteral(":/music/aasderr.wav"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QFile source(QStringLiteral(SOUND_FILE));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.errorString()));
    QFile compiled(resource.absoluteFilePath());
    QVERIFY(compiled.open(QIODevice::ReadOnly));
    const QByteArray bytes = compiled.readAll();
    QCOMPARE(bytes.size(), 2258024);
    QVERIFY(bytes == source.readAll());
}

void TestResource::treeHoldsOnlyTheSound()
{
    QCOMPARE(QDir(QStringLiteral(":/music")).entryList(QDir::AllEntries | QDir::Hidden),
        QStringList {QStringLiteral("aasderr.wav")});
    // What the toolkit registers depends on which of its libraries are loaded (an instrumented
    // build loads more), so the collection's part of the root is what goes when it is unregistered.
    const auto root
        = [] { return QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::Hidden); };
    // Listed while the collection is still registered. With a root of "music" and "x" before the
    // cleanup and "x" after it, removing the second list from the first leaves "music".
    QStringList ours = root();
    Q_CLEANUP_RESOURCE(resources);
    const QStringList toolkit = root();
    // Registered again at once, as the lookup that ends this test needs the sound back.
    Q_INIT_RESOURCE(resources);
    for (const QString &entry : toolkit)
        ours.removeAll(entry);
    QCOMPARE(ours, QStringList {QStringLiteral("music")});
    QVERIFY(QFile::exists(QStringLiteral(":/music/aasderr.wav")));
}

int main(int argc, char **argv)
{
    s_resolvedAtStart = QFile::exists(QStringLiteral(":/music/aasderr.wav"));
    QCoreApplication app(argc, argv);
    TestResource test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resource.moc"

/*
 * Checks that the sound compiled into the resources can be opened before an application object
 * exists, is stored uncompressed, equals its source file byte for byte and is the only entry
 * beside the toolkit's own.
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
    // Without a fixed size, an empty source file compiled into an empty resource would pass the
    // comparison below.
    QCOMPARE(bytes.size(), 2258024);
    QVERIFY(bytes == source.readAll());
}

void TestResource::treeHoldsOnlyTheSound()
{
    QCOMPARE(QDir(QStringLiteral(":/music")).entryList(QDir::AllEntries | QDir::Hidden),
        QStringList {QStringLiteral("aasderr.wav")});
    QStringList ours = QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::Hidden);
    ours.removeAll(QStringLiteral("qt-project.org")); // the toolkit's own
    QCOMPARE(ours, QStringList {QStringLiteral("music")});
}

int main(int argc, char **argv)
{
    // This has to come before the QCoreApplication is constructed; the static carries the answer
    // to the slot, which runs later inside qExec.
    s_resolvedAtStart = QFile::exists(QStringLiteral(":/music/aasderr.wav"));
    QCoreApplication app(argc, argv);
    TestResource test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_resource.moc"

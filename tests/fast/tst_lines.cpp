// The instrument's one line format (base/lines.h): what quoted() writes, Fields reads back, word
// and values, whatever a value holds; and lines as the probe and the tap write them.
#include "base/lines.h"

#include <QtTest>

class TestLines : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void read_data();
    void read();
};

void TestLines::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("word") << QStringLiteral("redpulse");
    // The value here is a null string. QCOMPARE takes null and empty strings as equal, so this row
    // only asks that no characters come back.
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("buffer 640x480, not 800x600");
    QTest::newRow("quotes") << QStringLiteral("saying \"Failed\" twice");
    QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\");
    QTest::newRow("line break") << QStringLiteral("one\ntwo");
    QTest::newRow("equals") << QStringLiteral("k=v=w");
}

// A value written among others is read back as it was, and so are the others.
void TestLines::roundTrip()
{
    QFETCH(QString, value);
    // The value stands twice with n between, so one that ran past its closing quote would spoil n
    // or title. The two-argument arg() fills both markers in one pass; chained calls would also
    // replace a marker that came in with the first value.
    const QString line
        = QStringLiteral("frame pid=12 why=%1 n=3 title=%2").arg(quoted(value), quoted(value));
    const Fields said(line);
    QCOMPARE(said.word(), QStringLiteral("frame"));
    QCOMPARE(said.text(QStringLiteral("why")), value);
    QCOMPARE(said.text(QStringLiteral("title")), value);
    QCOMPARE(said.number(QStringLiteral("pid")), qint64(12));
    QCOMPARE(said.number(QStringLiteral("n")), qint64(3));
    // The "line break" row depends on this: a raw newline inside a value would split one record
    // into two lines.
    QVERIFY(!line.contains(QLatin1Char('\n')));
}

void TestLines::read_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: no such key
    QTest::newRow("probe shot") << QStringLiteral("shot from=10 to=12 file=/tmp/s/1.png")
                                << QStringLiteral("shot") << QStringLiteral("file")
                                << QStringLiteral("/tmp/s/1.png");
    QTest::newRow("word alone") << QStringLiteral("ready") << QStringLiteral("ready")
                                << QStringLiteral("at") << QString();
    QTest::newRow("spaces around")
        << QStringLiteral("  close  pid=4   at=99  ") << QStringLiteral("close")
        << QStringLiteral("at") << QStringLiteral("99");
    // "mapped" has no equals sign, so it is no field, and reading must go on past it to geometry.
    QTest::newRow("a bare word among values")
        << QStringLiteral("state at=5 mapped geometry=0,0,800x600") << QStringLiteral("state")
        << QStringLiteral("geometry") << QStringLiteral("0,0,800x600");
    // The key asked for stands after the quoted text, so splitting at the spaces inside the quotes
    // must not lose it.
    QTest::newRow("quoted, spaces inside")
        << QStringLiteral("error pid=1 what=\"bad message: size 3\" at=2")
        << QStringLiteral("error") << QStringLiteral("at") << QStringLiteral("2");
    // The expected value is empty but not null, so read() wants the key present. In "word alone"
    // it is null, so the key must be absent.
    QTest::newRow("empty quoted") << QStringLiteral("toplevel pid=1 title=\"\" app_id=x")
                                  << QStringLiteral("toplevel") << QStringLiteral("title")
                                  << QStringLiteral("");
}

void TestLines::read()
{
    QFETCH(QString, line);
    QFETCH(QString, word);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const Fields said(line);
    QCOMPARE(said.word(), word);
    QCOMPARE(said.has(key), !value.isNull());
    // text() is compared only for a key that should exist; what it gives for an absent one is left
    // open here.
    if (!value.isNull())
        QCOMPARE(said.text(key), value);
}

QTEST_GUILESS_MAIN(TestLines)
#include "tst_lines.moc"

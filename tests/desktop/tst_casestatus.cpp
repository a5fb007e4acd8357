// A fixture for the runner of QtTest cases (cmake/QtTestCase.sh): rows that pass, skip and fail,
// and with CASESTATUS_FAIL_CLEANUP set a failure after them, so that a run both skips and fails.
#include <QtTest>

class TestCaseStatus : public QObject
{
    Q_OBJECT

private slots:
    void row_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("passes") << QStringLiteral("pass");
        QTest::newRow("skips") << QStringLiteral("skip");
        QTest::newRow("fails") << QStringLiteral("fail");
    }
    void row()
    {
        QFETCH(QString, outcome);
        if (outcome == QLatin1String("skip"))
            QSKIP("skipped on purpose");
        QVERIFY2(outcome != QLatin1String("fail"), "failed on purpose");
    }
    void cleanupTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsSet("CASESTATUS_FAIL_CLEANUP"), "failed on purpose");
    }
};

QTEST_GUILESS_MAIN(TestCaseStatus)
#include "tst_casestatus.moc"

/*
 * Runs Window::discRect over a table of elapsed times and window rectangles and compares the
 * returned square with literal figures. The expected diameter is the elapsed time modulo 400,
 * centred on the whole-number midpoint of the rectangle's edges. QtTest calls discRect_data first,
 * then discRect once for each row, which fetches its values by column name.
 */
#include "window.h"

#include <QtTest>

class TestDiscRect : public QObject
{
    Q_OBJECT

private slots:
    void discRect_data();
    void discRect();
};

void TestDiscRect::discRect_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRectF>("expected");

    const QRect screen(0, 0, 800, 600);
    QTest::newRow("start is empty at the centre") << qint64(0) << screen << QRectF(399, 299, 0, 0);
    QTest::newRow("1 ms is one pixel") << qint64(1) << screen << QRectF(398.5, 298.5, 1, 1);
    QTest::newRow("399 ms is the largest")
        << qint64(399) << screen << QRectF(199.5, 99.5, 399, 399);
    QTest::newRow("400 ms starts again") << qint64(400) << screen << QRectF(399, 299, 0, 0);
    QTest::newRow("401 ms") << qint64(401) << screen << QRectF(398.5, 298.5, 1, 1);
    // 15000 is 37 periods of 400 plus 200, so the diameter is 200 and the corner lies 100 left of
    // and above (399, 299).
    QTest::newRow("15000 ms") << qint64(15000) << screen << QRectF(399 - 100, 299 - 100, 200, 200);
    QTest::newRow("15001 ms") << qint64(15001) << screen
                              << QRectF(399 - 100.5, 299 - 100.5, 201, 201);
    // 5000000123 leaves 123 modulo 400; cut to 32 bits it would be 705032827, which leaves 27.
    QTest::newRow("past 32 bits") << qint64(5000000123) << screen
                                  << QRectF(399 - 61.5, 299 - 61.5, 123, 123);

    // Odd sizes have an exact middle; even ones are truncated up and left.
    QTest::newRow("odd size") << qint64(10) << QRect(0, 0, 801, 601) << QRectF(395, 295, 10, 10);
    QTest::newRow("1x1") << qint64(3) << QRect(0, 0, 1, 1) << QRectF(-1.5, -1.5, 3, 3);
    QTest::newRow("partial rect") << qint64(20) << QRect(100, 50, 200, 100)
                                  << QRectF(189, 89, 20, 20);
    QTest::newRow("negative truncates toward zero")
        << qint64(2) << QRect(QPoint(-3, -3), QPoint(0, 0)) << QRectF(-2, -2, 2, 2);
    // The middle of -5 and -2 is -7 / 2 = -3, not -4; half the diameter then gives -5.
    QTest::newRow("negative odd span")
        << qint64(4) << QRect(QPoint(-5, -7), QPoint(-2, -2)) << QRectF(-5, -6, 4, 4);
    // The two edges add up to 4100000000, which a 32-bit int cannot hold.
    QTest::newRow("huge rect does not overflow")
        << qint64(0) << QRect(QPoint(2000000000, 2000000000), QPoint(2100000000, 2100000000))
        << QRectF(2050000000, 2050000000, 0, 0);
}

void TestDiscRect::discRect()
{
    QFETCH(qint64, elapsed);
    QFETCH(QRect, rect);
    QFETCH(QRectF, expected);

    const QRectF square = Window::discRect(elapsed, rect);
    QCOMPARE(square.x(), expected.x());
    QCOMPARE(square.y(), expected.y());
    QCOMPARE(square.width(), expected.width());
    QCOMPARE(square.height(), expected.height());
}

QTEST_GUILESS_MAIN(TestDiscRect)
#include "tst_discrect.moc"

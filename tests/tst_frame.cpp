/*
 * Shows a Window, grabs it from the screen again and again, and holds each grab against
 * framematch's true frames. The diameter matched in a grab is paired with the time read just
 * before it, so the checks after the loop can tell whether the disc keeps pace with the clock. A
 * separate case lets a window run briefly and expects it to stay open.
 */
#include "framematch.h"
#include "window.h"

#include <QtTest>

#include <QScreen>

static QSet<QRgb> colours(const QImage &image)
{
    QSet<QRgb> found;
    for (int y = 0; y < image.height(); ++y) {
        // The cast needs 32 bits a pixel, which the caller's conversion to Format_RGB32 gives.
        // Alpha is forced opaque so that the values equal those of qRgb().
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            found.insert(line[x] | 0xff000000);
    }
    return found;
}

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void noQuitBeforeTheLimit();
};

void TestFrame::frames_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("800x600") << QSize(800, 600);
    QTest::newRow("odd 641x481") << QSize(641, 481);
    QTest::newRow("small 300x200, disc clipped") << QSize(300, 200);
    QTest::newRow("tall 120x700") << QSize(120, 700);
}

void TestFrame::frames()
{
    QFETCH(QSize, size);

    QElapsedTimer clock;
    clock.start();
    Window window;
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QScreen *screen = window.screen();
    QSet<int> seen;
    QList<qint64> offsets;
    // Enough grabs for the checks below even when each one is slow (instrumented builds).
    while (clock.elapsed() < 1300 || offsets.size() < 40) {
        QTest::qWait(7);
        const qint64 grabbedAt = clock.elapsed();
        const QImage frame
            = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(frame.size(), size);

        QSet<QRgb> used = colours(frame);
        used.remove(qRgb(255, 255, 255));
        used.remove(qRgb(170, 0, 0));
        QVERIFY2(used.isEmpty(), "a colour other than white and the pulse colour");

        const QRect bounds = redBounds(frame);
        QVERIFY2(bounds.width() <= 400 && bounds.height() <= 400,
            qPrintable(
                QStringLiteral("disc bounds %1x%2").arg(bounds.width()).arg(bounds.height())));

        const int d = matchingDiameter(frame);
        QVERIFY2(d >= 0, "frame equals no true frame");
        seen.insert(d);
        // The diameter grows one pixel a millisecond and restarts every 400: a diameter of 110 at
        // 130 ms or at 530 ms gives 20 both times. Adding 4000, a multiple of the period, keeps
        // the remainder from going negative.
        offsets.append((grabbedAt - d + 4000) % 400);
    }

    // The disc grows with the clock: grab time minus diameter stays put, modulo the period.
    QVERIFY2(
        seen.size() > 20, qPrintable(QStringLiteral("only %1 distinct frames").arg(seen.size())));
    std::sort(offsets.begin(), offsets.end());
    // Offsets clustered around the wrap sort to both ends, yet the median still falls within the
    // cluster.
    const qint64 median = offsets.at(offsets.size() / 2);
    int far = 0;
    for (qint64 offset : qAsConst(offsets)) {
        // Distance around the circle: 390 and 10 are 20 apart, not 380.
        const qint64 distance = qMin((offset - median + 400) % 400, (median - offset + 400) % 400);
        if (distance > 40)
            ++far;
    }
    // A tenth, rounded down, may stray: 4 of 40.
    QVERIFY2(far <= offsets.size() / 10,
        qPrintable(QStringLiteral("%1 of %2 frames off the clock").arg(far).arg(offsets.size())));
}

void TestFrame::noQuitBeforeTheLimit()
{
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    Window window;
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Longer than one 400 ms pulse, with events still handled.
    QTest::qWait(500);
    QCOMPARE(quitting.count(), 0);
    QVERIFY(window.isVisible());
}

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"

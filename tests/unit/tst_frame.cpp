#include "framematch.h"
#include "window.h"

#include <QtTest>

#include <QEventLoop>
#include <QScreen>
#include <QTimer>

static QSet<QRgb> colours(const QImage &image)
{
    QSet<QRgb> found;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            found.insert(line[x] | 0xff000000);
    }
    return found;
}

// Counts the repaint requests a window gets.
class UpdateCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

class TestFrame : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void keepsRunningBeforeTheLimit();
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
    QVector<Sample> samples;
    // Enough grabs for the checks below even when each one is slow (instrumented builds).
    while (clock.elapsed() < 1300 || samples.size() < 40) {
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
        samples.append({grabbedAt, d});
    }

    // The disc grows with the clock: grab time minus diameter stays put, modulo the period. A
    // second is too short to fit the period; the whole runs on a desktop do that.
    QVERIFY2(
        seen.size() > 20, qPrintable(QStringLiteral("only %1 distinct frames").arg(seen.size())));
    const SawtoothFit fit = fitSawtooth(samples, Bounds::period, Bounds::period);
    qInfo("%d grabs, phase spread %.1f ms for 90%%, %.1f ms for all", fit.samples, fit.spread,
        fit.wholeSpread);
    QVERIFY2(fit.spread <= Bounds::phaseSpread,
        qPrintable(QStringLiteral("90% of the frames off the clock by %1 ms").arg(fit.spread)));
}

// Before the limit the window keeps painting and does not quit: an event loop of our own, which
// a quit would end at once (or not start), runs until its own timer ends it.
void TestFrame::keepsRunningBeforeTheLimit()
{
    Window window;
    UpdateCounter updates;
    window.installEventFilter(&updates);
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QEventLoop loop;
    const int timedOut = 42;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(timedOut); });
    timer.start(500);
    const int exited = loop.exec();
    QCOMPARE(exited, timedOut);
    QVERIFY2(updates.count >= 5,
        qPrintable(QStringLiteral("only %1 frames requested in 0.5 s").arg(updates.count)));
    QVERIFY(window.isVisible());
}

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"

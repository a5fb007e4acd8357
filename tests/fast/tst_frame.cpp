#include "framematch/discshape.h"
#include "framematch/framematch.h"
#include "window.h"

#include <QtTest>

#include <QEventLoop>
#include <QScreen>
#include <QTimer>

// The suites hold the program to figures of their own (bounds.h); the program's must agree.
static_assert(Window::limit == Bounds::limit, "the program's time limit is not the suites'");
static_assert(Window::period == Bounds::period, "the program's period is not the suites'");
static_assert(Window::unseenLimit == Bounds::unseenLimit,
    "the program's limit out of sight is not the suites'");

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

// Counts the repaint requests a window gets, and the longest time between two.
class UpdateCounter : public QObject
{
public:
    int count = 0;
    qint64 longest = 0;
    QElapsedTimer *clock = nullptr; // times the requests, when set
    qint64 last = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            ++count;
            if (clock) {
                const qint64 at = clock->elapsed();
                if (last >= 0)
                    longest = qMax(longest, at - last);
                last = at;
            }
        }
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
    UpdateCounter updates;
    updates.clock = &clock;
    window.installEventFilter(&updates);
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QScreen *screen = window.screen();
    QSet<int> seen;
    QVector<Sample> samples;
    // Enough grabs for the checks below even when each one is slow (instrumented builds).
    while (clock.elapsed() < 1300 || samples.size() < 40) {
        QTest::qWait(7);
        const qint64 from = clock.elapsed();
        const QImage frame
            = screen->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const qint64 to = clock.elapsed();
        QCOMPARE(frame.size(), size);

        QSet<QRgb> used = colours(frame);
        used.remove(qRgb(255, 255, 255));
        used.remove(qRgb(170, 0, 0));
        QVERIFY2(used.isEmpty(), "a colour other than white and the pulse colour");

        const QRect bounds = redBounds(frame);
        QVERIFY2(bounds.width() <= 400 && bounds.height() <= 400,
            qPrintable(
                QStringLiteral("disc bounds %1x%2").arg(bounds.width()).arg(bounds.height())));

        int highest = -1;
        const int d = matchingDiameter(frame, 1, &highest);
        QVERIFY2(d >= 0, "frame equals no true frame");
        const QString shape = discShapeFault(frame, 1, d);
        QVERIFY2(shape.isEmpty(), qPrintable(shape));
        seen.insert(d);
        samples.append({(from + to) / 2, d, from, to, 0, highest - d});
    }
    for (Sample &sample : samples)
        sample.gap = updates.longest;

    // The disc grows with the clock: one clock zero fits every grab, given its span and the
    // longest time between two frames. A second is too short to fit the period; the whole runs
    // on a desktop do that.
    QVERIFY2(
        seen.size() > 20, qPrintable(QStringLiteral("only %1 distinct frames").arg(seen.size())));
    const ClockFit fit = recoverClock(samples, 0, samples.first().to, -1);
    qInfo("%d grabs, frame gap %lld ms, grabs late by up to %lld ms, %d misfits", samples.size(),
        updates.longest, fit.worstLateness, fit.misfits);
    QVERIFY2(fit.fitted,
        qPrintable(QStringLiteral("no clock zero fits %1 of the grabs").arg(fit.misfits)));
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

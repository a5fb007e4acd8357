// The disc's geometry check (discShapeFault) on true frames, drawn as the program draws them, and
// on frames each wrong in one way that it must tell.
#include "framematch/discshape.h"
#include "framematch/framematch.h"

#include <QtTest>

#include <QPainter>

class TestDiscShape : public QObject
{
    Q_OBJECT

private slots:
    void shape_data();
    void shape();
    void everyDiameter_data();
    void everyDiameter();
};

namespace {

// qRgb sets alpha to 255, as pixel() reports for an RGB32 image, so the helpers can compare whole
// pixel values with it.
const QRgb pulse = qRgb(170, 0, 0);

// `frame` moved by (dx, dy) device pixels, white where it uncovers.
QImage moved(const QImage &frame, int dx, int dy)
{
    QImage image(frame.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // Pixels pushed past an edge are dropped, so a shifted disc that was cut does not
            // regain its hidden part.
            if (image.rect().contains(x + dx, y + dy))
                image.setPixel(x + dx, y + dy, frame.pixel(x, y));
        }
    }
    return image;
}

// Changes the pixels that equal `pulse` exactly and leaves every other colour alone, so the disc
// keeps its shape and only its colour can be at fault.
QImage recoloured(const QImage &frame, QRgb colour)
{
    QImage image = frame.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == pulse)
                image.setPixel(x, y, colour);
        }
    }
    return image;
}

// The position must lie inside the frame. `frame` itself is untouched, so one disc can serve many
// rows.
QImage withPixel(const QImage &frame, int x, int y, QRgb colour)
{
    QImage image = frame.convertToFormat(QImage::Format_RGB32);
    image.setPixel(x, y, colour);
    return image;
}

// `frame` with its disc's right half from column `from` on filled out to the disc's bounds.
QImage squaredOff(const QImage &frame, int from)
{
    QImage image = frame.convertToFormat(QImage::Format_RGB32);
    // Taken before anything is painted, so the filling stays within the disc's own extent and
    // leaves that extent as it was.
    const QRect bounds = redBounds(image);
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        for (int x = from; x <= bounds.right(); ++x)
            image.setPixel(x, y, pulse);
    }
    return image;
}

// A filled shape in the pulse's colour, with its pen, in `rect` of a white frame of `size`.
QImage drawn(const QSize &size, const QRectF &rect, bool ellipse)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Antialiasing is off by default in QPainter, so the shape has hard edges and no blended reds
    // that would fail on colour before shape.
    QPainter painter(&image);
    painter.setPen(QColor(pulse));
    painter.setBrush(QColor(pulse));
    if (ellipse)
        painter.drawEllipse(rect);
    else
        painter.drawRect(rect);
    return image;
}

} // namespace

void TestDiscShape::shape_data()
{
    QTest::addColumn<QImage>("frame");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<int>("diameter");
    QTest::addColumn<QString>("fault"); // a part of the verdict, or empty for none

    const QSize screen(800, 600);
    const QSize hidpi(1600, 1200); // 800x600 logical pixels at scale 2
    // True frames, as the program paints them: both parities, the smallest discs, the largest,
    // odd sizes, and discs that the frame's edges cut.
    for (int d : {0, 1, 2, 3, 150, 151, 398, 399}) {
        QTest::addRow("right, d %d, 800x600", d)
            << expectedFrame(screen, d) << 1.0 << d << QString();
        // The frame's size is in device pixels and the diameter in logical ones: at scale 2 a
        // diameter of 150 spans about 300 device pixels.
        QTest::addRow("right, d %d, 800x600 at scale 2", d)
            << expectedFrame(hidpi, d, 2) << 2.0 << d << QString();
    }
    QTest::newRow("right, d 200, odd 641x481")
        << expectedFrame(QSize(641, 481), 200) << 1.0 << 200 << QString();
    QTest::newRow("right, d 201, odd 641x481")
        << expectedFrame(QSize(641, 481), 201) << 1.0 << 201 << QString();
    QTest::newRow("right, d 201, odd 1281x961 at scale 2")
        << expectedFrame(QSize(1281, 961), 201, 2) << 2.0 << 201 << QString();
    QTest::newRow("right, d 300, 320x240, cut at the top and bottom")
        << expectedFrame(QSize(320, 240), 300) << 1.0 << 300 << QString();
    QTest::newRow("right, d 399, 320x240, cut on every side")
        << expectedFrame(QSize(320, 240), 399) << 1.0 << 399 << QString();
    QTest::newRow("right, d 399, tall 120x700, cut at the sides")
        << expectedFrame(QSize(120, 700), 399) << 1.0 << 399 << QString();
    QTest::newRow("right, d 250, 320x240 at scale 2, cut at the top and bottom")
        << expectedFrame(QSize(640, 480), 250, 2) << 2.0 << 250 << QString();

    // The wording shared by the rows whose red area has the wrong extent or place.
    const QString spans = QStringLiteral("the red spans");
    const QImage disc = expectedFrame(screen, 150);
    QTest::newRow("off centre by 1 px to the right") << moved(disc, 1, 0) << 1.0 << 150 << spans;
    QTest::newRow("off centre by 1 px up, d 151")
        << moved(expectedFrame(screen, 151), 0, -1) << 1.0 << 151 << spans;
    QTest::newRow("off centre by 1 px to the left, d 1")
        << moved(expectedFrame(screen, 1), -1, 0) << 1.0 << 1 << spans;
    // One device pixel is half a logical one here, so the check has to be exact in device pixels.
    QTest::newRow("off centre by 1 device px at scale 2")
        << moved(expectedFrame(hidpi, 150, 2), 1, 0) << 2.0 << 150 << spans;
    QTest::newRow("cut off and off centre by 1 px, 320x240")
        << moved(expectedFrame(QSize(320, 240), 300), 1, 0) << 1.0 << 300 << spans;
    // The shift leaves row 0 white, while a true disc of 300 is red up to the top edge of a frame
    // 240 high.
    QTest::newRow("cut off and off centre by 1 px down, 320x240")
        << moved(expectedFrame(QSize(320, 240), 300), 0, 1) << 1.0 << 300 << spans;
    // One step of the red channel away from #aa0000: the colour is matched exactly, with no
    // tolerance.
    QTest::newRow("#ab0000") << recoloured(disc, qRgb(171, 0, 0)) << 1.0 << 150
                             << QStringLiteral("is #ab0000, neither white nor #aa0000");
    // (399, 224) is 75 above the centre (399, 299), on the rim of a disc of 150, where a blended
    // edge pixel would appear.
    QTest::newRow("a pixel of another red at the edge") << withPixel(
        disc, 399, 224, qRgb(85, 0, 0)) << 1.0 << 150 << QStringLiteral("neither white nor");
    QTest::newRow("an ellipse 1 px wider than tall")
        << drawn(screen, QRectF(399 - 75.5, 299 - 75, 151, 150), true) << 1.0 << 150 << spans;
    // The frame is 120 wide and hides both sides of the ellipse, so only its height, 301 instead
    // of 300, can give it away.
    QTest::newRow("an ellipse 1 px taller than wide, cut at the sides of 120x700")
        << drawn(QSize(120, 700), QRectF(59 - 150, 349 - 150.5, 300, 301), true) << 1.0 << 300
        << spans;
    // (10, 10) shares no row or column with the disc, so it shows in the overall extent of the
    // red.
    QTest::newRow("a stray red pixel away from the disc")
        << withPixel(disc, 10, 10, pulse) << 1.0 << 150 << spans;
    // Row 299 passes through the disc's centre, so the stray pixel gives that row a second run of
    // red, and the verdict must name the row.
    QTest::newRow("a stray red pixel in a row of the disc")
        << withPixel(disc, 10, 299, pulse) << 1.0 << 150 << QStringLiteral("row 299");
    QTest::newRow("a stray red pixel in a column of the disc")
        << withPixel(disc, 399, 590, pulse) << 1.0 << 150 << QStringLiteral("column 399");
    QTest::newRow("a red pixel at diameter 0") << withPixel(expectedFrame(screen, 0), 399, 299,
        pulse) << 1.0 << 0 << QStringLiteral("at diameter 0");
    // The outline and the extent stay right; only the broken run of red in the middle row shows
    // the hole.
    QTest::newRow("a hole at the centre") << withPixel(disc, 399, 299, qRgb(255, 255, 255)) << 1.0
                                          << 150 << QStringLiteral("row 299");
    // Every row is still one unbroken run and the extent is unchanged, but the right half now
    // reaches further from the centre than the left.
    QTest::newRow("a disc's right half squared off")
        << squaredOff(disc, 399) << 1.0 << 150 << QStringLiteral("off the centre");
    // The square is centred, symmetrical and without gaps, so only a comparison with the circle
    // itself can reject it.
    QTest::newRow("a square of the disc's extent")
        << drawn(screen, QRectF(399 - 75, 299 - 75, 150, 150), false) << 1.0 << 150
        << QStringLiteral("outside the disc's circle");
    QTest::newRow("a white frame judged as 150") << expectedFrame(screen, 0) << 1.0 << 150 << spans;
    QTest::newRow("a disc of 151 judged as 150")
        << expectedFrame(screen, 151) << 1.0 << 150 << spans;
    QTest::newRow("a frame at scale 2 judged at scale 1")
        << expectedFrame(hidpi, 150, 2) << 1.0 << 150 << spans;
    // The frame is a true one for scale 1; the scale alone must bring a verdict.
    QTest::newRow("an unknown scale") << disc << 1.5 << 150 << QStringLiteral("scale of 1.5");
}

void TestDiscShape::shape()
{
    QFETCH(QImage, frame);
    QFETCH(qreal, scale);
    QFETCH(int, diameter);
    QFETCH(QString, fault);
    const QString verdict = discShapeFault(frame, scale, diameter);
    if (fault.isEmpty()) {
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
    } else {
        // Logged even when the row passes, so the full wording can be read beside the fragment
        // that is compared.
        qInfo("%s", qPrintable(verdict));
        QVERIFY2(verdict.contains(fault), qPrintable(QStringLiteral("verdict: ") + verdict));
    }
}

void TestDiscShape::everyDiameter_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("scale");
    // Room for every disc: the largest diameter compared with its successor is 398, and 398 + 2 =
    // 400 is below 421. At 841 and scale 2 it is 800 against 841.
    QTest::newRow("421x421") << QSize(421, 421) << 1.0;
    QTest::newRow("small 320x240, discs cut") << QSize(320, 240) << 1.0;
    QTest::newRow("841x841 at scale 2") << QSize(841, 841) << 2.0;
}

// Every diameter's true frame passes, and one a pixel larger is told from it where the frame
// shows the whole disc.
void TestDiscShape::everyDiameter()
{
    QFETCH(QSize, size);
    QFETCH(qreal, scale);
    for (int d = 0; d < 400; ++d) {
        const QImage frame = expectedFrame(size, d, scale);
        const QString verdict = discShapeFault(frame, scale, d);
        QVERIFY2(verdict.isEmpty(), qPrintable(QStringLiteral("d %1: %2").arg(d).arg(verdict)));
        // The margin of 2 keeps the larger disc wholly in view. In 320x240 the comparison stops
        // after d = 237, since 238 + 2 is not below 240. 399 is left out because the disc has no
        // diameter of 400.
        if (qRound((d + 2) * scale) < qMin(size.width(), size.height()) && d < 399) {
            QVERIFY2(!discShapeFault(frame, scale, d + 1).isEmpty(),
                qPrintable(QStringLiteral("d %1 passes as %2").arg(d).arg(d + 1)));
        }
    }
}

QTEST_MAIN(TestDiscShape)
#include "tst_discshape.moc"

#include "framematch/discshape.h"

#include <QRect>
#include <QVector>

#include <cmath>

namespace {

constexpr QRgb white = 0xffffff;
constexpr QRgb red = 0xaa0000;

// How far a pixel's centre may lie from the circle on the wrong side of it: the aliased outline
// strays from it by up to 0.58 device pixels (every d at scales 1 and 2, Qt 5.15).
constexpr double roundness = 1.0;

// The device pixels, first to last, that the disc of diameter d >= 1 covers along an axis whose
// centre the program puts at logical pixel `centre`. Qt's raster engine, as measured for every d
// from 1 to 399, draws the disc with its one-pixel pen one pixel wider than d: at scale 1 an even
// d is centred on the pixel `centre`, an odd one on the line before it, but for d = 1, which
// covers `centre` and the pixel after it; at scale 2, 2d + 2 pixels about the line 2 * centre.
struct Span
{
    int first;
    int last;
};

Span discSpan(int centre, int d, int scale)
{
    if (scale == 2)
        return {2 * centre - d - 1, 2 * centre + d};
    if (d == 1)
        return {centre, centre + 1};
    if (d % 2 == 0)
        return {centre - d / 2, centre + d / 2};
    return {centre - (d + 1) / 2, centre + (d - 1) / 2};
}

// The red run of a row or a column.
struct Run
{
    int first = -1;
    int last = -1;
    // A run begins at `at`: false if one began before.
    bool add(int at)
    {
        if (first >= 0)
            return false;
        first = at;
        return true;
    }
};

QString at(int x, int y)
{
    return QStringLiteral("(%1, %2)").arg(x).arg(y);
}

} // namespace

QString discShapeFault(const QImage &frame, qreal scale, int diameter)
{
    const int s = qRound(scale);
    if ((s != 1 && s != 2) || std::abs(scale - s) > 1e-9)
        return QStringLiteral("no disc geometry for a scale of %1").arg(scale);
    if (diameter < 0 || diameter > 399)
        return QStringLiteral("diameter %1 is not one of the pulse's").arg(diameter);
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();

    // One colour on white, one run of it in each row and in each column: each run's first and
    // last pixel, or -1 where there is none.
    QVector<Run> rows(height), columns(width);
    QVector<bool> above(width, false);
    for (int y = 0; y < height; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        bool left = false;
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x] & 0xffffff;
            if (p != white && p != red) {
                return QStringLiteral("pixel %1 is #%2, neither white nor #aa0000")
                    .arg(at(x, y))
                    .arg(p, 6, 16, QLatin1Char('0'));
            }
            const bool isRed = p == red;
            if (isRed && !left && !rows[y].add(x))
                return QStringLiteral("row %1 holds more than one run of red").arg(y);
            if (isRed && !above[x] && !columns[x].add(y))
                return QStringLiteral("column %1 holds more than one run of red").arg(x);
            if (isRed) {
                rows[y].last = x;
                columns[x].last = y;
            }
            left = isRed;
            above[x] = isRed;
        }
    }
    QRect bounds;
    for (int y = 0; y < height; ++y) {
        if (rows.at(y).first >= 0)
            bounds |= QRect(QPoint(rows.at(y).first, y), QPoint(rows.at(y).last, y));
    }
    if (diameter == 0) {
        if (bounds.isNull())
            return QString();
        return QStringLiteral("red in %1 at diameter 0").arg(at(bounds.left(), bounds.top()));
    }

    // Where the program puts the disc, cut by the frame's edges.
    const int cx = (qRound(width / scale) - 1) / 2;
    const int cy = (qRound(height / scale) - 1) / 2;
    const Span across = discSpan(cx, diameter, s);
    const Span down = discSpan(cy, diameter, s);
    const QRect disc = QRect(QPoint(across.first, down.first), QPoint(across.last, down.last));
    const QRect shown = disc & image.rect();
    if (bounds != shown) {
        const auto describe = [](const QRect &r) {
            return r.isNull() ? QStringLiteral("nothing")
                              : QStringLiteral("%1x%2 at (%3, %4)")
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(r.left())
                                    .arg(r.top());
        };
        return QStringLiteral("the red spans %1, not %2 (a disc of %3 about the centre (%4, %5))")
            .arg(describe(bounds), describe(shown))
            .arg(diameter)
            .arg(cx)
            .arg(cy);
    }

    // Each row's run and each column's centred on the disc's axes, within a pixel: Qt's outline
    // is mirror-symmetric for every even d at scale 1 (and a few odd) and for most d at scale 2,
    // and off by a pixel at one end of a run for most odd d at scale 1 and a few at scale 2 (two
    // pixels, so a centre one off, for d = 17). A run that an edge of the frame cuts has no centre
    // to judge. And round: red within a pixel of the circle through the disc's extent, white
    // outside it; along a run the distance from the centre is largest at its ends, and outside it
    // least next to them.
    const int axisX = disc.left() + disc.right(), axisY = disc.top() + disc.bottom();
    const double mx = (axisX + 1) / 2.0, my = (axisY + 1) / 2.0;
    const double radius = disc.width() / 2.0;
    const auto distance = [&](int x, int y) { return std::hypot(x + 0.5 - mx, y + 0.5 - my); };
    for (int y = shown.top(); y <= shown.bottom(); ++y) {
        const Run &run = rows.at(y);
        if (run.first < 0)
            return QStringLiteral("row %1 of the disc holds no red").arg(y);
        if (run.first > 0 && run.last < width - 1 && std::abs(run.first + run.last - axisX) > 2)
            return QStringLiteral("the run of row %1 is off the centre").arg(y);
        for (const int x : {run.first, run.last}) {
            if (distance(x, y) > radius + roundness)
                return QStringLiteral("red at %1, outside the disc's circle").arg(at(x, y));
        }
        for (const int x : {run.first - 1, run.last + 1}) {
            if (x >= 0 && x < width && distance(x, y) < radius - roundness)
                return QStringLiteral("white at %1, inside the disc's circle").arg(at(x, y));
        }
    }
    for (int x = shown.left(); x <= shown.right(); ++x) {
        const Run &run = columns.at(x);
        if (run.first < 0)
            return QStringLiteral("column %1 of the disc holds no red").arg(x);
        if (run.first > 0 && run.last < height - 1 && std::abs(run.first + run.last - axisY) > 2)
            return QStringLiteral("the run of column %1 is off the centre").arg(x);
        for (const int y : {run.first - 1, run.last + 1}) {
            if (y >= 0 && y < height && distance(x, y) < radius - roundness)
                return QStringLiteral("white at %1, inside the disc's circle").arg(at(x, y));
        }
    }
    return QString();
}

#ifndef FRAMEMATCH_H
#define FRAMEMATCH_H

// What a correct window shows, drawn here without the window's own code, and the search for the
// diameter that a captured frame shows.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

// The frame a correct full-window paint shows for diameter `d` (logical pixels) on an image of
// `size` device pixels at `ratio` device pixels per logical pixel.
inline QImage expectedFrame(const QSize &size, int d, qreal ratio = 1)
{
    QImage image(size, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    const QSize logical(qRound(size.width() / ratio), qRound(size.height() / ratio));
    const qint64 cx = (qint64(0) + logical.width() - 1) / 2;
    const qint64 cy = (qint64(0) + logical.height() - 1) / 2;
    QPainter painter(&image);
    painter.setPen(QColor(170, 0, 0));
    painter.setBrush(QColor(170, 0, 0));
    painter.drawEllipse(QRectF(cx - d / 2.0, cy - d / 2.0, d, d));
    return image;
}

// The bounding rectangle of every pixel that is not white.
inline QRect redBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xffffff) != 0xffffff)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The diameter 0..399 whose true frame equals `frame` pixel for pixel, or -1.
inline int matchingDiameter(const QImage &captured, qreal ratio = 1)
{
    const QImage frame = captured.convertToFormat(QImage::Format_RGB32);
    const QRect bounds = redBounds(frame);
    // The disc's extent gives the diameter unless an edge of the frame cuts it off.
    const bool wide = bounds.left() > 0 && bounds.right() < frame.width() - 1;
    const bool tall = bounds.top() > 0 && bounds.bottom() < frame.height() - 1;
    int low = 0, high = 399;
    if (bounds.isNull() || wide || tall) {
        const int extent = bounds.isNull() ? 0 : wide ? bounds.width() : bounds.height();
        const int guess = qRound(extent / ratio);
        low = qMax(0, guess - 3);
        high = qMin(399, guess + 2);
    }
    for (int d = low; d <= high; ++d) {
        if (expectedFrame(frame.size(), d, ratio) == frame)
            return d;
    }
    return -1;
}

#endif // FRAMEMATCH_H

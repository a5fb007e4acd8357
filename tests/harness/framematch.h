#ifndef FRAMEMATCH_H
#define FRAMEMATCH_H

// What a correct window shows, drawn here without the window's own code, the search for the
// diameter that a captured frame shows, and the sawtooth that a run's frames follow.
#include "bounds.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <cmath>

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

// The shortest arc of a circle of `period` that holds `share` of `values` (each in [0, period));
// its start in `start`.
inline double circularSpread(
    QVector<double> values, double period, double share = 1.0, double *start = nullptr)
{
    if (start)
        *start = 0;
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const int count = qBound(1, int(std::ceil(share * n - 1e-9)), n);
    double shortest = period;
    for (int i = 0; i < n; ++i) {
        const int last = i + count - 1;
        const double end = last < n ? values.at(last) : values.at(last - n) + period;
        if (end - values.at(i) < shortest) {
            shortest = end - values.at(i);
            if (start)
                *start = values.at(i);
        }
    }
    return shortest;
}

// The same on the pulse's period, for whole milliseconds in 0..399.
inline qint64 circularSpread(const QList<qint64> &values, double share = 1.0)
{
    QVector<double> phases;
    for (qint64 value : values)
        phases.append(double(value));
    return qRound64(circularSpread(phases, double(Bounds::period), share));
}

// When a screenshot was taken (ms, from any origin) and the diameter of the true frame it shows.
struct Sample
{
    // cppcheck-suppress unusedStructMember ; read by the suites that include this
    qint64 at;
    // cppcheck-suppress unusedStructMember
    int diameter;
};

// The sawtooth diameter = (time - phase) mod period that a run's frames follow best: the period,
// searched in steps of `step` from `from` to `to`, at which time minus diameter modulo the period
// stays in the shortest arc for 90% of the samples. A disc that follows a clock of another period
// drifts through the arc at 400, by 37 ms over 15 s at 401 ms.
struct SawtoothFit
{
    double period = 0;
    double phase = 0; // the middle of that arc, in [0, period)
    double spread = 0; // the arc that holds 90% of the samples
    double wholeSpread = 0; // and the one that holds all of them
    int samples = 0;
};

inline SawtoothFit fitSawtooth(const QVector<Sample> &samples, double from = Bounds::period - 5.0,
    double to = Bounds::period + 5.0, double step = 0.05)
{
    SawtoothFit best;
    best.samples = samples.size();
    best.spread = -1;
    QVector<double> phases(samples.size());
    const int steps = qMax(0, int(std::lround((to - from) / step)));
    for (int k = 0; k <= steps; ++k) {
        const double period = from + k * step;
        for (int i = 0; i < samples.size(); ++i) {
            const double phase
                = std::fmod(double(samples.at(i).at - samples.at(i).diameter), period);
            phases[i] = phase < 0 ? phase + period : phase;
        }
        double start = 0;
        const double spread = circularSpread(phases, period, 0.9, &start);
        // Of equal fits, the one nearer the nominal period.
        if (best.spread < 0 || spread < best.spread - 1e-9
            || (spread < best.spread + 1e-9
                && std::abs(period - Bounds::period) < std::abs(best.period - Bounds::period))) {
            best.period = period;
            best.spread = spread;
            best.phase = std::fmod(start + spread / 2, period);
            best.wholeSpread = circularSpread(phases, period);
        }
    }
    best.spread = std::max(best.spread, 0.0);
    return best;
}

#endif // FRAMEMATCH_H

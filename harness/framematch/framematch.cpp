/*
 * Draws the true frame for a diameter, finds the diameter whose frame equals a captured one, and
 * recovers from many such diameters the period and the zero of the clock behind them. The samples
 * carry the diameters onward: fitSawtooth() works from their starts, recoverClock() from their
 * ends, and periodFault() and clockFault() turn the results into text, empty where nothing is
 * wrong. markLastFrame() has to run before recoverClock(), which reads the marks it sets. No state
 * is kept between calls.
 */
#include "framematch/framematch.h"

#include <QColor>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>

QImage expectedFrame(const QSize &size, int d, qreal ratio)
{
    QImage image(size, QImage::Format_RGB32);
    // Set before the painter opens on the image, which then scales the drawing: the coordinates
    // below are logical pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    const QSize logical(qRound(size.width() / ratio), qRound(size.height() / ratio));
    // Whole-number division puts the centre just before the middle of an even size: a width of 800
    // gives 399.
    const qint64 cx = (qint64(0) + logical.width() - 1) / 2;
    const qint64 cy = (qint64(0) + logical.height() - 1) / 2;
    QPainter painter(&image);
    painter.setPen(QColor(170, 0, 0));
    painter.setBrush(QColor(170, 0, 0));
    painter.drawEllipse(QRectF(cx - d / 2.0, cy - d / 2.0, d, d));
    return image;
}

// An all-white image gives a null rectangle, which matchingDiameter() treats as an extent of 0.
QRect redBounds(const QImage &image)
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

int matchingDiameter(const QImage &captured, qreal ratio, int *highest)
{
    // QImage's == is false for images of different formats, and redBounds() reads 32-bit pixels,
    // so the capture takes expectedFrame()'s format first.
    const QImage frame = captured.convertToFormat(QImage::Format_RGB32);
    const QRect bounds = redBounds(frame);
    // The disc's extent gives the diameter unless an edge of the frame cuts it off.
    const bool wide = bounds.left() > 0 && bounds.right() < frame.width() - 1;
    const bool tall = bounds.top() > 0 && bounds.bottom() < frame.height() - 1;
    int low = 0, high = 399;
    if (bounds.isNull() || wide || tall) {
        const int extent = bounds.isNull() ? 0 : wide ? bounds.width() : bounds.height();
        // The pen makes the disc a logical pixel wider than d, so the guess is about d + 1 and the
        // search covers d - 2 to d + 3. For d = 100 at ratio 2 the disc is 202 device pixels wide:
        // the guess is 101, and 98 to 103 are tried.
        const int guess = qRound(extent / ratio);
        low = qMax(0, guess - 3);
        high = qMin(399, guess + 2);
    }
    int found = -1;
    for (int d = low; d <= high; ++d) {
        if (expectedFrame(frame.size(), d, ratio) == frame) {
            if (found < 0)
                found = d;
            // Only a caller that asks for `highest` needs the search to go on past the first
            // match. It is left untouched when nothing matches.
            if (highest)
                *highest = d;
            else
                break;
        } else if (found >= 0) {
            break;
        }
    }
    return found;
}

// Sorts its own copy, then slides a window of `count` neighbours round the circle and keeps the
// shortest. With 1, 398 and 399 on a period of 400, the window from 398 ends at 1 + 400, an arc of
// 3.
double circularSpread(QVector<double> values, double period, double share)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // The small subtraction keeps a product that rounding left just above a whole number from
    // taking in one value more.
    const int count = qBound(1, int(std::ceil(share * n - 1e-9)), n);
    double shortest = period;
    for (int i = 0; i < n; ++i) {
        const int last = i + count - 1;
        const double end = last < n ? values.at(last) : values.at(last - n) + period;
        shortest = std::min(shortest, end - values.at(i));
    }
    return shortest;
}

qint64 circularSpread(const QList<qint64> &values, double share)
{
    QVector<double> phases;
    for (qint64 value : values)
        phases.append(double(value));
    return qRound64(circularSpread(phases, double(Bounds::period), share));
}

// Walks back from the end and stops at the first other diameter: of 7, 5, 7, 7 only the last two
// are marked. An empty vector is left alone.
void markLastFrame(QVector<Sample> *samples)
{
    for (int i = samples->size() - 1; i >= 0 && samples->at(i).diameter == samples->last().diameter;
         --i)
        (*samples)[i].last = true;
}

SawtoothFit fitSawtooth(const QVector<Sample> &samples, double from, double to, double step)
{
    SawtoothFit best;
    best.spread = -1;
    QVector<double> phases(samples.size());
    // The start less the diameter stays put modulo the right period: starts of 1000 and 1410 with
    // diameters 200 and 210 both give 0 at 400, but 399 and 398 at 401. std::fmod keeps the sign
    // of a negative difference, hence the shift.
    const auto phaseAt = [&](int i, double period) {
        const double phase = std::fmod(double(samples.at(i).from - samples.at(i).diameter), period);
        return phase < 0 ? phase + period : phase;
    };
    const int steps = qMax(0, int(std::lround((to - from) / step)));
    for (int k = 0; k <= steps; ++k) {
        const double period = from + k * step;
        for (int i = 0; i < samples.size(); ++i)
            phases[i] = phaseAt(i, period);
        const double spread = circularSpread(phases, period, 0.9);
        // Of equal fits, the one nearer the nominal period.
        if (best.spread < 0 || spread < best.spread - 1e-9
            || (spread < best.spread + 1e-9
                && std::abs(period - Bounds::period) < std::abs(best.period - Bounds::period))) {
            best.period = period;
            best.spread = spread;
        }
    }
    best.spread = std::max(best.spread, 0.0);
    return best;
}

// Nine in ten samples late by at most 75 ms over a span of 15000 ms allow 400 * 75 / 15000 = 2 ms,
// plus the fit's step. Fewer than two samples fit every period equally, so the fit takes the one
// nearest the nominal and the step alone is enough.
double periodTolerance(const QVector<Sample> &samples)
{
    if (samples.size() < 2)
        return Bounds::periodFitStep;
    QVector<qint64> lateness;
    for (const Sample &sample : samples)
        lateness.append(sample.lateness());
    std::sort(lateness.begin(), lateness.end());
    const qint64 nineInTen = lateness.at(
        qMin(int(lateness.size()) - 1, int(std::ceil(0.9 * double(lateness.size()))) - 1));
    // Samples come in time order.
    const auto span = double(samples.last().from - samples.first().from);
    // Samples that all start at once say nothing about the period, so a whole period is allowed.
    return span > 0 ? double(Bounds::period) * double(nineInTen) / span + Bounds::periodFitStep
                    : double(Bounds::period);
}

QString periodFault(const SawtoothFit &fit, double tolerance)
{
    if (std::abs(fit.period - Bounds::period) <= tolerance)
        return {};
    return QStringLiteral("the diameters follow a period of %1 ms, not %2 within %3")
        .arg(fit.period)
        .arg(Bounds::period)
        .arg(tolerance);
}

namespace {

// C++'s % keeps the sign of the dividend: -5 in a period of 400 becomes 395 here. `period` must be
// positive.
qint64 floorMod(qint64 value, qint64 period)
{
    const qint64 r = value % period;
    return r < 0 ? r + period : r;
}

} // namespace

ClockFit recoverClock(const QVector<Sample> &samples, qint64 launchedAt, qint64 appearedAt,
    qint64 endedAt, qint64 period)
{
    ClockFit fit;
    if (samples.isEmpty())
        return fit;
    const int n = samples.size();
    // Each sample's latest zero, modulo the period, and how far before it a zero may lie. A
    // screenshot of the last frame, which stays on screen until the window is gone, is not held
    // to its lateness.
    QVector<qint64> latest(n), allowed(n);
    for (int i = 0; i < n; ++i) {
        // A millisecond later: `to` and the clock's reading are each cut to the millisecond.
        latest[i] = floorMod(samples.at(i).to + 1 - samples.at(i).diameter, period);
        // A distance round the circle is always less than the period, so a last-frame sample can
        // never misfit.
        allowed[i] = samples.at(i).last ? period : samples.at(i).lateness();
    }
    // The tightest zero is some sample's latest one: of those, the one most samples allow, then
    // the one with the least lateness.
    int best = 0, fewest = n + 1;
    qint64 bestWorst = 0;
    for (int j = 0; j < n; ++j) {
        int misfits = 0;
        qint64 worst = 0;
        for (int i = 0; i < n; ++i) {
            // How far the candidate zero lies before this sample's latest one, going round the
            // circle: from 395 to 10 is 15, not -385.
            const qint64 late = floorMod(latest.at(i) - latest.at(j), period);
            if (allowed.at(i) < period)
                worst = qMax(worst, late);
            if (late > allowed.at(i))
                ++misfits;
        }
        if (misfits < fewest || (misfits == fewest && worst < bestWorst)) {
            best = j;
            fewest = misfits;
            bestWorst = worst;
        }
    }
    fit.misfits = fewest;
    fit.fitted = fewest == 0;
    fit.worstLateness = bestWorst;
    const qint64 phase = latest.at(best);
    for (int i = 0; i < n && fit.misfitTo < 0; ++i) {
        const qint64 late = floorMod(latest.at(i) - phase, period);
        if (late > allowed.at(i)) {
            fit.misfitTo = samples.at(i).to;
            fit.misfitDiameter = samples.at(i).diameter;
            fit.misfitBy = late - allowed.at(i);
        }
    }
    // The earliest zero every sample allows, as an offset before `phase`.
    qint64 slack = period - 1;
    for (int i = 0; i < n; ++i) {
        const qint64 late = floorMod(latest.at(i) - phase, period);
        // Misfits are passed over, as they would make the slack negative. With 30 allowed and
        // distances of 0 and 15, the zero can move 15 earlier.
        if (late <= allowed.at(i))
            slack = qMin(slack, allowed.at(i) - late);
    }

    // The zeros 400 ms apart not before launch whose range [zero - slack, zero] starts before
    // the window appeared, or less than half a period after (frames reach the screen a while
    // after they are painted, which moves the range that much later).
    QVector<qint64> zeros;
    // The first zero at or after launch: launch at 1000 and phase 395 give 1195.
    for (qint64 z = launchedAt + floorMod(phase - launchedAt, period);
         z - slack < appearedAt + period / 2; z += period)
        zeros.append(z);
    fit.candidates = zeros.size();
    // With no candidate a zero is still chosen, so that the times below can be worked out;
    // `candidates` stays 0 for clockFault() to report.
    qint64 zero
        = zeros.isEmpty() ? launchedAt + floorMod(phase - launchedAt, period) : zeros.first();
    if (zeros.size() > 1 && endedAt >= 0) {
        fit.toldByEnd = true;
        for (qint64 z : qAsConst(zeros)) {
            // The zeros ascend, so the last one whose earliest form reaches the limit by the end
            // wins; if none does, the first stays.
            if (z - slack + Bounds::limit <= endedAt)
                zero = z;
        }
    } else if (zeros.size() > 1) {
        zero = zeros.last();
    }
    fit.zero = zero;
    fit.earliestZero = qMax(launchedAt, zero - slack);

    QSet<qint64> past;
    fit.times.resize(n);
    for (int i = 0; i < n; ++i) {
        const qint64 d = samples.at(i).diameter;
        // The latest clock time that shows d and is not after the capture's end: with zero 1195, d
        // = 100 and `to` 2200, 906 / 400 rounds down to 2, which gives 900.
        const qint64 t
            = d + period * qint64(std::floor(double(samples.at(i).to + 1 - zero - d) / period));
        fit.times[i] = t;
        fit.lastTime = qMax(fit.lastTime, t);
        // A set, because several captures of one frame give the same time and count once.
        if (t > Bounds::limit)
            past.insert(t);
    }
    fit.pastLimit = past.size();
    return fit;
}

// Checks run from the fit outwards, since the later ones rest on its zero, and the first fault is
// returned. With `limit`, `endedAt` must be known.
QString clockFault(const ClockFit &fit, qint64 endGap, bool limit, qint64 endedAt)
{
    if (!fit.fitted) {
        return QStringLiteral("no clock zero fits %1 of the captures, given each one's span and "
                              "the frame gap: their phases spread over %2 ms; the first, of "
                              "diameter %3 captured by %4, %5 ms past what its span allows")
            .arg(fit.misfits)
            .arg(fit.worstLateness)
            .arg(fit.misfitDiameter)
            .arg(fit.misfitTo)
            .arg(fit.misfitBy);
    }
    if (fit.candidates < 1)
        return QStringLiteral("no clock zero between launch and the window's appearance");
    if (!limit)
        return QString();
    // The program quits at the first frame past the limit: no frame after it is painted.
    if (fit.pastLimit > 1) {
        return QStringLiteral("%1 frames shown past the limit, the last at %2 ms on the clock")
            .arg(fit.pastLimit)
            .arg(fit.lastTime);
    }
    if (fit.lastTime > Bounds::limit + endGap) {
        return QStringLiteral("a frame shown at %1 ms on the clock, past the limit by more than "
                              "the frame gap of %2 ms")
            .arg(fit.lastTime)
            .arg(endGap);
    }
    // The earliest zero bounds the end from below and the latest from above, so doubt about the
    // zero counts in the run's favour.
    if (endedAt < fit.earliestZero + Bounds::limit) {
        return QStringLiteral("ended %1 ms after its clock's earliest zero, before the limit")
            .arg(endedAt - fit.earliestZero);
    }
    if (endedAt > fit.zero + Bounds::limit + endGap + Bounds::teardown) {
        return QStringLiteral("ended %1 ms after its clock passed the limit, more than a frame gap "
                              "(%2 ms) and the teardown (%3 ms)")
            .arg(endedAt - fit.zero - Bounds::limit)
            .arg(endGap)
            .arg(Bounds::teardown);
    }
    return QString();
}

#ifndef FRAMEMATCH_H
#define FRAMEMATCH_H

// What a correct window shows, drawn here without the window's own code, the search for the
// diameter that a captured frame shows, and the sawtooth that a run's frames follow.
#include "bounds.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSet>
#include <QString>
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

// The diameter 0..399 whose true frame equals `frame` pixel for pixel, or -1; the smallest, where
// the frame's edges cut the disc so that several do, and the largest of them in `highest`.
inline int matchingDiameter(const QImage &captured, qreal ratio = 1, int *highest = nullptr)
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
    int found = -1;
    for (int d = low; d <= high; ++d) {
        if (expectedFrame(frame.size(), d, ratio) == frame) {
            if (found < 0)
                found = d;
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

// The shortest arc of a circle of `period` that holds `share` of `values` (each in [0, period)).
inline double circularSpread(QVector<double> values, double period, double share = 1.0)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const int count = qBound(1, int(std::ceil(share * n - 1e-9)), n);
    double shortest = period;
    for (int i = 0; i < n; ++i) {
        const int last = i + count - 1;
        const double end = last < n ? values.at(last) : values.at(last - n) + period;
        shortest = std::min(shortest, end - values.at(i));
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

// When a screenshot was taken (ms, from any origin) and the diameter of the true frame it shows;
// where known, when its grab began and when its pixels had been read (else both `at`).
struct Sample
{
    // cppcheck-suppress unusedStructMember ; read by the suites that include this
    qint64 at = 0;
    // cppcheck-suppress unusedStructMember
    int diameter = 0;
    qint64 from = at;
    qint64 to = at;
    // The longest time between two frames reaching the screen around then, or -1: unknown.
    qint64 gap = -1;
    // How many diameters above `diameter` show the same frame (a disc cut off on every side).
    int ambiguity = 0;
};

// The sawtooth diameter = (time - phase) mod period that a run's frames follow best: the period,
// searched in steps of `step` from `from` to `to`, at which a grab's start minus its diameter
// modulo the period stays in the shortest arc for nine in ten of the samples. A disc that
// follows a clock of another period drifts through the arc at 400, by 37 ms over 15 s at 401 ms.
// A grab shows the screen as it was when it began, or at the next frame after: the rest of its
// time is copying and encoding, which varies with the load, and timed by its middle a Wayland
// shell's few slow grabs line up on a tilted period.
struct SawtoothFit
{
    double period = 0;
    double spread = 0; // the arc that holds nine in ten of the samples
    // How closely the fit places the period: its arc over the periods the samples span.
    double resolution = 0;
};

inline SawtoothFit fitSawtooth(const QVector<Sample> &samples, double from = Bounds::period - 5.0,
    double to = Bounds::period + 5.0, double step = 0.05)
{
    SawtoothFit best;
    best.spread = -1;
    QVector<double> phases(samples.size());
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
    // Samples come in time order; the fit places the period to its arc over the periods spanned.
    const double span
        = samples.size() > 1 ? double(samples.last().from - samples.first().from) : 0.0;
    best.resolution = span > 0 ? best.spread / (span / best.period) : 0;
    return best;
}

// What is wrong with the period `fit` found, or empty: it is the pulse's, within
// Bounds::periodTolerance or the fit's own resolution where that is coarser.
inline QString periodFault(const SawtoothFit &fit)
{
    const double tolerance = qMax(Bounds::periodTolerance, fit.resolution);
    if (std::abs(fit.period - Bounds::period) <= tolerance)
        return {};
    return QStringLiteral("the diameters follow a period of %1 ms, not %2 within %3")
        .arg(fit.period)
        .arg(Bounds::period)
        .arg(tolerance);
}

// The program's clock as a run's screenshots show it. A true frame of diameter d was painted at a
// clock time t with t mod 400 = d, before the grab that shows it had read its pixels (`to`). It
// reached the screen no earlier than the grab's start less one frame gap (the frame after it had
// not reached the screen when the grab began), and at most one frame gap later after its clock
// was read than the frames that reach it soonest: a paint held up between its clock's read and
// the screen keeps the frame before it on screen as long, so the gap that its arrival ends is
// at least the hold. Its zero z thus satisfies to - t - (to - from) - 2 gap <= z <= to - t.
// Modulo the period every grab thus allows an arc of zeros; the zeros that every arc holds are
// the clock's. Which of them, 400 ms apart, is the clock's own is told by causality: the clock
// starts after launch and before the window is created (`appearedAt`, when it was first seen);
// where that leaves more than one, by the end (a right program ends less than a period after
// its clock passed the limit). The latest zero is causal (no frame is shown before it is
// painted); the earliest assumes that a delay common to all frames is less than a grab, a frame
// gap and the teardown.
struct ClockFit
{
    bool fitted = false; // a zero fits every grab
    int misfits = 0; // grabs that the best zero does not fit
    qint64 worstLateness = 0; // the largest grab end after its frame's paint, at the zero below
    qint64 zero = -1; // the latest zero that fits (every grab ended after its frame was painted)
    qint64 earliestZero = -1; // the earliest
    int candidates = 0; // zeros 400 ms apart between launch and the window's appearance
    bool toldByEnd = false; // more than one: the end chose
    QVector<qint64> times; // each sample's clock time at `zero`
    qint64 lastTime = -1; // the latest clock time shown
    int pastLimit = 0; // distinct frames shown with a clock time past the limit
};

inline qint64 floorMod(qint64 value, qint64 period)
{
    const qint64 r = value % period;
    return r < 0 ? r + period : r;
}

// `gap` is the longest time between two frames reaching the screen where a sample does not know
// its own; `endedAt` the run's end, or -1 while unknown. Without `fresh`, a grab may show a frame
// older than its span and the frame gap (a compositor that holds frames for a while no client
// sees): then only causality places the zero, no later than any grab allows and no sooner than
// launch.
inline ClockFit recoverClock(const QVector<Sample> &samples, qint64 gap, qint64 launchedAt,
    qint64 appearedAt, qint64 endedAt, qint64 period = Bounds::period, bool fresh = true)
{
    ClockFit fit;
    if (samples.isEmpty())
        return fit;
    const int n = samples.size();
    // Each grab's latest zero, modulo the period, and how far before it a zero may lie.
    QVector<qint64> latest(n), allowed(n);
    for (int i = 0; i < n; ++i) {
        latest[i] = floorMod(samples.at(i).to - samples.at(i).diameter, period);
        const qint64 own = samples.at(i).gap;
        allowed[i] = fresh ? samples.at(i).to - samples.at(i).from + 2 * (own >= 0 ? own : gap)
                + samples.at(i).ambiguity
                           : period - 1;
    }
    // The last frame stays on screen until the window is gone: the trailing grabs that show the
    // last grab's frame are not held to a frame gap.
    for (int i = n - 1; i >= 0 && samples.at(i).diameter == samples.last().diameter; --i)
        allowed[i] = period;
    // The tightest zero is some grab's latest one: of those, the one most grabs allow, then the
    // one with the least lateness. Where frames may be held, every zero is allowed: the one that
    // makes the grabs least late in all, so that a grab of a frame held long does not choose it.
    int best = 0, fewest = n + 1;
    qint64 bestWorst = 0, bestTotal = 0;
    for (int j = 0; j < n; ++j) {
        int misfits = 0;
        qint64 worst = 0, total = 0;
        for (int i = 0; i < n; ++i) {
            const qint64 late = floorMod(latest.at(i) - latest.at(j), period);
            if (allowed.at(i) < period) {
                worst = qMax(worst, late);
                total += late;
            }
            if (late > allowed.at(i))
                ++misfits;
        }
        const bool better = misfits < fewest
            || (misfits == fewest && (fresh ? worst < bestWorst : total < bestTotal));
        if (better) {
            best = j;
            fewest = misfits;
            bestWorst = worst;
            bestTotal = total;
        }
    }
    fit.misfits = fewest;
    fit.fitted = fewest == 0;
    fit.worstLateness = bestWorst;
    const qint64 phase = latest.at(best);
    // The earliest zero every grab allows, as an offset before `phase`.
    qint64 slack = period - 1;
    for (int i = 0; i < n; ++i) {
        const qint64 late = floorMod(latest.at(i) - phase, period);
        if (late <= allowed.at(i))
            slack = qMin(slack, allowed.at(i) - late);
    }

    // The zeros 400 ms apart not before launch whose range [zero - slack, zero] starts before
    // the window appeared, or less than half a period after (frames reach the screen a while
    // after they are painted, which moves the range that much later).
    QVector<qint64> zeros;
    for (qint64 z = launchedAt + floorMod(phase - launchedAt, period);
         z - slack < appearedAt + period / 2; z += period)
        zeros.append(z);
    if (!fresh) {
        // The latest zero each period allows, up to the window's appearance.
        zeros.clear();
        for (qint64 z = launchedAt + floorMod(phase - launchedAt, period);
             z < appearedAt + period / 2; z += period)
            zeros.append(z);
        slack = 0;
    }
    fit.candidates = zeros.size();
    qint64 zero
        = zeros.isEmpty() ? launchedAt + floorMod(phase - launchedAt, period) : zeros.first();
    if (!fresh) {
        zero = zeros.isEmpty() ? zero : zeros.last();
    } else if (zeros.size() > 1 && endedAt >= 0) {
        fit.toldByEnd = true;
        for (qint64 z : qAsConst(zeros)) {
            if (z - slack + Bounds::limit <= endedAt)
                zero = z;
        }
    } else if (zeros.size() > 1) {
        zero = zeros.last();
    }
    fit.zero = zero;
    fit.earliestZero = fresh ? qMax(launchedAt, zero - slack) : launchedAt;

    QSet<qint64> past;
    fit.times.resize(n);
    for (int i = 0; i < n; ++i) {
        const qint64 d = samples.at(i).diameter;
        const qint64 t
            = d + period * qint64(std::floor(double(samples.at(i).to - zero - d) / period));
        fit.times[i] = t;
        fit.lastTime = qMax(fit.lastTime, t);
        if (t > Bounds::limit)
            past.insert(t);
    }
    fit.pastLimit = past.size();
    return fit;
}

// What is wrong with a run whose frames gave `fit`, judged on its clock, or empty: every grab fits
// one zero, which lies between launch and the window's appearance; with `limit`, no frame is
// shown past the limit but the last, by no more than the frame gap `gap`, and the run ended
// (`endedAt`, on the samples' clock) after its clock passed the limit, within a frame gap and
// Bounds::teardown of it.
inline QString clockFault(const ClockFit &fit, qint64 gap, bool limit, qint64 endedAt)
{
    if (!fit.fitted) {
        return QStringLiteral("no clock zero fits %1 of the grabs, given each grab's span and the "
                              "frame gap: their phases spread over %2 ms")
            .arg(fit.misfits)
            .arg(fit.worstLateness);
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
    if (fit.lastTime > Bounds::limit + gap) {
        return QStringLiteral("a frame shown at %1 ms on the clock, past the limit by more than "
                              "the frame gap of %2 ms")
            .arg(fit.lastTime)
            .arg(gap);
    }
    if (endedAt < fit.earliestZero + Bounds::limit) {
        return QStringLiteral("ended %1 ms after its clock's earliest zero, before the limit")
            .arg(endedAt - fit.earliestZero);
    }
    if (endedAt > fit.zero + Bounds::limit + gap + Bounds::teardown) {
        return QStringLiteral("ended %1 ms after its clock passed the limit, more than a frame gap "
                              "(%2 ms) and the teardown (%3 ms)")
            .arg(endedAt - fit.zero - Bounds::limit)
            .arg(gap)
            .arg(Bounds::teardown);
    }
    return QString();
}

#endif // FRAMEMATCH_H

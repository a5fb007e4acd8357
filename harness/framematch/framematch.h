#ifndef FRAMEMATCH_H
#define FRAMEMATCH_H

// What a correct window shows, drawn here without the window's own code, the search for the
// diameter that a captured frame shows, and the sawtooth and the clock that a run's frames
// follow.
#include "bounds.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector>

// The frame a correct full-window paint shows for diameter `d` (logical pixels) on an image of
// `size` device pixels at `ratio` device pixels per logical pixel.
QImage expectedFrame(const QSize &size, int d, qreal ratio = 1);

// The bounding rectangle of every pixel that is not white.
QRect redBounds(const QImage &image);

// The diameter 0..399 whose true frame equals `frame` pixel for pixel, or -1; the smallest, where
// the frame's edges cut the disc so that several do, and the largest of them in `highest`.
int matchingDiameter(const QImage &captured, qreal ratio = 1, int *highest = nullptr);

// The shortest arc of a circle of `period` that holds `share` of `values` (each in [0, period)).
double circularSpread(QVector<double> values, double period, double share = 1.0);

// The same on the pulse's period, for whole milliseconds in 0..399.
qint64 circularSpread(const QList<qint64> &values, double share = 1.0);

// When a captured frame was taken (ms, from any origin) and the diameter of the true frame it
// shows. Its frame's clock was read between `from` less twice `gap` and `to`: a screenshot shows
// the screen as it was when its grab began (`from`) or at the next frame after, and had read its
// pixels by `to`; the frame it shows reached the screen no earlier than a frame gap before `from`
// (the frame after it had not reached the screen when the grab began), and at most a frame gap
// later after its clock was read than the frames that reach it soonest (a paint held up between
// its clock's read and the screen keeps the frame before it on screen as long). A committed
// buffer, read by the tap, has its clock read between the frame callback that paced it (`from`)
// and its commit (`to`), and no gap.
struct Sample
{
    // cppcheck-suppress unusedStructMember ; read by the suites that include this
    qint64 at = 0;
    // cppcheck-suppress unusedStructMember
    int diameter = 0;
    qint64 from = at;
    qint64 to = at;
    // The longest time between two frames reaching the screen around then.
    qint64 gap = 0;
    // How many diameters above `diameter` show the same frame (a disc cut off on every side).
    int ambiguity = 0;
    // A screenshot of the run's last frame, which stays on screen until the window is gone.
    bool last = false;

    // How long after its frame's clock was read it may have been taken, at most: with a
    // millisecond more at either end, as every time here, the program's clock's too, is a whole
    // millisecond cut down.
    qint64 lateness() const { return to - from + 2 * gap + ambiguity + 2; }
};

// Marks the trailing samples that show the last sample's frame (screenshots of the run's last
// frame, which stays on screen until the window is gone) as such.
void markLastFrame(QVector<Sample> *samples);

// The sawtooth diameter = (time - phase) mod period that a run's frames follow best: the period,
// searched in steps of `step` from `from` to `to`, at which a capture's start minus its diameter
// modulo the period stays in the shortest arc for nine in ten of the samples. A disc that follows
// a clock of another period drifts through the arc at 400, by 37 ms over 15 s at 401 ms. A grab
// shows the screen as it was when it began, or at the next frame after: the rest of its time is
// copying and encoding, which varies with the load.
struct SawtoothFit
{
    double period = 0;
    double spread = 0; // the arc that holds nine in ten of the samples
};

SawtoothFit fitSawtooth(const QVector<Sample> &samples, double from = Bounds::period - 5.0,
    double to = Bounds::period + 5.0, double step = Bounds::periodFitStep);

// How far a right program's fitted period can lie from the pulse's, given when its samples were
// taken: nine in ten of them are at most their lateness() off the clock, so the arc that holds
// nine in ten at the pulse's period is no wider than that lateness, and a period off by more than
// it over the periods the samples span would drift wider; and the fit's step.
double periodTolerance(const QVector<Sample> &samples);

// What is wrong with the period `fit` found, or empty: it is the pulse's within `tolerance`.
QString periodFault(const SawtoothFit &fit, double tolerance);

// The program's clock as a run's captured frames show it. A true frame of diameter d was painted
// at a clock time t with t mod 400 = d, between `from` - 2 `gap` and `to` (Sample). Its zero z
// thus satisfies to - t + 1 - lateness <= z <= to - t + 1 (times cut to the millisecond). Modulo
// the period every sample thus allows an
// arc of zeros; the zeros that every arc holds are the clock's. Which of them, 400 ms apart, is
// the clock's own is told by causality: the clock starts after launch and before the window is
// created (`appearedAt`, when it was first seen); where that leaves more than one, by the end (a
// right program ends less than a period after its clock passed the limit). The latest zero is
// causal (no frame is shown before it is painted); the earliest assumes that a delay common to
// all frames is less than their lateness and the teardown.
struct ClockFit
{
    bool fitted = false; // a zero fits every sample
    int misfits = 0; // samples that the best zero does not fit
    // The first of them: its capture's end, diameter, and how much later than it allows the best
    // zero lies.
    qint64 misfitTo = -1;
    qint64 misfitDiameter = -1;
    qint64 misfitBy = 0;
    qint64 worstLateness
        = 0; // the largest capture's end after its frame's paint, at the zero below
    qint64 zero = -1; // the latest zero that fits (every capture ended after its frame was painted)
    qint64 earliestZero = -1; // the earliest
    int candidates = 0; // zeros 400 ms apart between launch and the window's appearance
    bool toldByEnd = false; // more than one: the end chose
    QVector<qint64> times; // each sample's clock time at `zero`
    qint64 lastTime = -1; // the latest clock time shown
    int pastLimit = 0; // distinct frames shown with a clock time past the limit
};

// `endedAt` is the run's end, or -1 while unknown.
ClockFit recoverClock(const QVector<Sample> &samples, qint64 launchedAt, qint64 appearedAt,
    qint64 endedAt, qint64 period = Bounds::period);

// What is wrong with a run whose frames gave `fit`, judged on its clock, or empty: every sample
// fits one zero, which lies between launch and the window's appearance; with `limit`, no frame is
// shown past the limit but the last, by no more than `endGap` (the frames' gap at the end: the
// time from one frame to the next), and the run ended (`endedAt`, on the samples' clock) after
// its clock passed the limit, within that gap and Bounds::teardown of it.
QString clockFault(const ClockFit &fit, qint64 endGap, bool limit, qint64 endedAt);

#endif // FRAMEMATCH_H

#ifndef BENCH_JUDGE_H
#define BENCH_JUDGE_H

// What the bench makes of its runs: each run's figures, whether it gave all of them, and at each
// size redpulse's medians held against the floors' and against its targets.
#include "pairrun.h"

#include <QString>
#include <QVector>

// A run's figures, as the tables compare them.
struct Figures
{
    QString program;
    int pair = 0;
    int status = -1;
    int frames = 0;
    double fps = NaN;
    double cpuMs = NaN;
    double cpuMsPerFrame = NaN;
    double firstFrameMs = NaN; // from launch
    double peakRssMiB = NaN;
    double firstSoundMs = NaN; // from launch
};

Figures figures(const Run &run);

// Why a run did not give every figure it should, or nothing when it did.
QString missing(const Run &run);

struct Metric
{
    const char *key;
    const char *label;
    double Figures::*value;
    // How redpulse is held against the floor: a ratio, or the difference for memory.
    enum Target { Shown, RatioAtMost, RatioAtLeast, MiBAbove } target;
    double bound;
};

inline constexpr Metric metrics[] = {
    {"fps", "frames per second", &Figures::fps, Metric::RatioAtLeast, 0.95},
    {"cpu_ms_per_frame", "CPU ms per frame", &Figures::cpuMsPerFrame, Metric::RatioAtMost, 1.10},
    {"first_frame_ms", "launch to first frame, ms", &Figures::firstFrameMs, Metric::RatioAtMost,
        1.25},
    {"peak_rss_mib", "peak resident memory, MiB", &Figures::peakRssMiB, Metric::MiBAbove, 10},
    {"first_sound_ms", "launch to first audible sample, ms", &Figures::firstSoundMs, Metric::Shown,
        0},
};

// The median of the values that are numbers, or NaN.
double median(QVector<double> values);

// Every run at one screen size.
struct SizeResult
{
    QSize screen;
    QVector<Figures> runs;
    QVector<double> fillMs; // the memory floor, once a pair
    bool complete = true; // every run gave every figure

    QString name() const;
    QVector<double> values(const QString &program, const Metric &metric) const;
    double med(const QString &program, const Metric &metric) const;
    // redpulse against another program, pair by pair: a ratio, or the difference for memory.
    QVector<double> against(const QString &program, const Metric &metric) const;
};

// A metric at one size.
struct MetricRow
{
    enum Verdict { Unjudged, Met, Missed };

    const Metric *metric;
    double medians[4]; // redpulse, floor, floor+sound, unhardened
    QVector<double> pairs; // redpulse against the floor
    double vsFloor;
    double vsFloorSound;
    QVector<double> pairsUnhardened; // redpulse against its build without hardening
    double vsUnhardened;

    // Whether redpulse against the floor meets the metric's target; Unjudged where it has
    // none or there is no figure.
    Verdict verdict() const;
};

QVector<MetricRow> rows(const SizeResult &size);

#endif // BENCH_JUDGE_H

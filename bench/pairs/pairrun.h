#ifndef BENCH_RUN_H
#define BENCH_RUN_H

// The bench's runs: redpulse and its floors started in turn on a virtual desktop at one screen
// size, each recorded from outside the process: its frames from the X server's damage reports,
// its CPU time and peak memory from the kernel's accounting of the child, its first audible
// sample from the recording sink. Times are ms on the monotonic clock.
#include <QByteArray>
#include <QSize>
#include <QString>
#include <QVector>

#include <limits>
#include <memory>

class FrameWatch;
class Stage;

const double NaN = std::numeric_limits<double>::quiet_NaN();

const QString Redpulse = QStringLiteral("redpulse");
const QString Floor = QStringLiteral("floor");
const QString FloorSound = QStringLiteral("floor+sound");
// redpulse built without the hardening flags, to show what they cost.
const QString Unhardened = QStringLiteral("unhardened");

struct Program
{
    QString name;
    QByteArray path;
    bool sound; // it plays redpulse's sound
};

// The programs in the order pair `pair` (from 1) runs them. Each pair starts one program further
// on, so that none always follows the same one (a run after a silent one finds the sound server
// idle).
QVector<Program> pairOrder(int pair);

// One run as it happened; NaN where nothing came.
struct Run
{
    QString program;
    int pair = 0;
    bool sound = false; // it should be heard
    int status = -1; // its exit status, or 128 and the signal
    double launchedAt = NaN;
    int frames = 0; // that reached the screen
    double firstFrameAt = NaN;
    double lastFrameAt = NaN;
    double cpuMs = NaN; // user and system time
    double peakRssMiB = NaN;
    double firstSoundAt = NaN; // its first sample that is not silence played
};

// One screen size's desktop, on which every run of that size is measured.
class SizeBench
{
public:
    explicit SizeBench(QSize screen);
    ~SizeBench();
    SizeBench(const SizeBench &) = delete;
    SizeBench &operator=(const SizeBench &) = delete;

    // Starts the desktop and times its recording: empty, or why it cannot measure.
    QString start();
    // When the recording's first frame played, by the bench's own timing, less the stage's
    // estimate of it.
    double recordingOffset() const;
    // Runs `program` to its end, its output to `log`.
    Run measure(const Program &program, int pair, const QString &log);
    // One full-screen 32-bit fill's time (memfill), the memory floor.
    double memoryFloor() const;

private:
    QSize m_screen;
    std::unique_ptr<Stage> m_stage;
    std::unique_ptr<FrameWatch> m_frames;
    double m_recordingStart = NaN;
};

#endif // BENCH_RUN_H

#ifndef TAP_FRAMES_H
#define TAP_FRAMES_H

// What the tap says and how it judges a committed frame: its log, whose lines keep the order in
// which their events were read while frames are judged on worker threads; the size a buffer
// must have; what is wrong with a frame that is not a true one.
#include "base/clock.h"
#include "base/lines.h"
#include "records/framefault.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The tap's lines, one per event, in the order their tickets were taken. A line is written once
// every earlier one has been; a frame's ticket is taken as its commit is read and filled once it
// is judged. A line given as a function is made as it is written, after every earlier one.
class Log
{
public:
    Log() = default;
    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    bool open(const QString &path);
    quint64 reserve();
    void fill(quint64 ticket, const QString &line);
    void fill(quint64 ticket, std::function<QString()> line);
    void line(const QString &line) { fill(reserve(), line); }
    // Until every ticket taken so far is written.
    void waitWritten();

private:
    void fillLocked(quint64 ticket, std::function<QString()> line);

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::map<quint64, std::function<QString()>> m_filled;
    quint64 m_next = 0;
    quint64 m_write = 0;
    std::FILE *m_file = nullptr;
};

// What a committed buffer's size is held to: the surface's size in logical pixels (the acked
// configure's, or a viewport's destination) times its scale, and, on an output, that output's
// logical size for a full-screen toplevel and its scale for the buffer's.
struct Geometry
{
    QSize buffer;
    int bufferScale = 1;
    QSize configured; // the last configure acked before the commit; empty: the client's choice
    bool fullscreen = false;
    QSize viewport; // a viewport's destination, or empty
    int preferredScale = 0; // a fractional scale's preferred scale in 120ths, or 0
    bool onOutput = false;
    QSize mode; // the output's current mode
    int outputScale = 1;
    QSize outputLogical; // its logical size (xdg_output), or empty
};

// What is wrong with the buffer's size (FrameFault::Size or Scale, with the reason in `why`), or
// FrameFault::None.
FrameFault sizeFault(const Geometry &geometry, QString *why);
// The device pixels per logical pixel the frame is drawn at.
qreal frameRatio(const Geometry &geometry);

// What is wrong with a frame that matchingDiameter() found no diameter for: Colour, Offcentre or
// Shape.
FrameFault pixelFault(const QImage &frame, qreal ratio);

// A committed buffer's copy and what the tap knew of it as the commit was read.
struct Frame
{
    quint64 ticket = 0;
    qint64 pid = 0;
    int n = 0;
    qint64 at = 0;
    qint64 paced = -1;
    QSize size; // the buffer's
    QImage image; // its pixels, RGB32 or, with `alpha`, ARGB32 premultiplied; null with a fault
    bool alpha = false; // every pixel must then be opaque
    int scale = 1;
    qreal ratio = 1;
    QRect damage; // what the commit damaged, in buffer pixels
    FrameFault fault = FrameFault::None; // found already (size, scale, format), with `why`
    QString why;
    // Shared with the client's hangup line: its frames' faults, and the PNG files kept.
    std::shared_ptr<std::atomic<int>> faults;
    std::shared_ptr<std::atomic<int>> kept;
};

// Judges frames on worker threads and fills their lines. At most `queued` frames wait for a
// worker; a commit that finds no room waits for one, which submit() returns, in ms.
class Judge
{
public:
    Judge(Log &log, const QString &dir, int workers, int queued, int keep);
    ~Judge();
    Judge(const Judge &) = delete;
    Judge &operator=(const Judge &) = delete;

    qint64 submit(Frame frame);
    // Until every frame submitted has been judged.
    void waitJudged();
    // What it has judged: how many frames, their mean and longest time (ms) and the most held at
    // once (queued and judging), as a `judge` line says it.
    QString summary() const;

private:
    void work();
    void judge(Frame &frame);

    Log &m_log;
    QString m_dir;
    int m_queued;
    int m_keep;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<Frame> m_frames;
    int m_busy = 0;
    bool m_stopping = false;
    int m_workerCount;
    int m_judged = 0;
    qint64 m_totalNs = 0;
    qint64 m_longestNs = 0;
    int m_mostHeld = 0;
    std::vector<std::thread> m_workers;
};

#endif // TAP_FRAMES_H

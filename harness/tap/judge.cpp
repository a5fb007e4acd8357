/*
 * Writes log lines in ticket order and judges frames on worker threads. Judge::submit() queues a
 * frame, a worker runs judge() on it without holding the queue's lock, and the result fills the
 * frame's ticket in the Log. The Log holds back a line until all earlier tickets are filled, so
 * frames may finish in any order, but a ticket that is never filled stops the lines after it. The
 * size checks work only from the Geometry they are given, and the pixel checks only from the image
 * and its ratio.
 */
#include "tap/judge.h"

#include "framematch/discshape.h"
#include "framematch/framematch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <ctime>

// Lines still held behind an unfilled ticket are not written here. waitWritten() has to come first
// where they matter.
Log::~Log()
{
    if (m_file)
        std::fclose(m_file);
}

bool Log::open(const QString &path)
{
    // The w empties an existing file, and the e closes the descriptor on exec, so a started
    // program does not inherit it.
    m_file = std::fopen(QFile::encodeName(path).constData(), "we");
    return m_file != nullptr;
}

// Whoever takes a ticket must fill it, once, whatever happens to the event in between.
quint64 Log::reserve()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_next++;
}

void Log::fill(quint64 ticket, const QString &line)
{
    fill(ticket, [line] { return line; });
}

void Log::fill(quint64 ticket, std::function<QString()> line)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    fillLocked(ticket, std::move(line));
}

// Needs m_mutex held. Writes for as long as the next ticket in order is there: with 3 awaited and
// 4 and 5 already filled, filling 3 writes all three.
void Log::fillLocked(quint64 ticket, std::function<QString()> line)
{
    m_filled.emplace(ticket, std::move(line));
    bool wrote = false;
    for (auto next = m_filled.find(m_write); next != m_filled.end();
         next = m_filled.find(m_write)) {
        // The function runs with m_mutex held, so it must not call back into this Log, which would
        // deadlock.
        const QByteArray text = next->second().toUtf8() + '\n';
        if (m_file)
            std::fwrite(text.constData(), 1, size_t(text.size()), m_file);
        m_filled.erase(next);
        ++m_write;
        wrote = true;
    }
    if (wrote) {
        // Flushed once for the whole run of lines, and before the waiters wake, so they find the
        // lines in the file.
        if (m_file)
            std::fflush(m_file);
        m_written.notify_all();
    }
}

void Log::waitWritten()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fixed at the start, so tickets taken by other threads during the wait do not prolong it.
    const quint64 until = m_next;
    m_written.wait(lock, [&] { return m_write >= until; });
}

// A buffer 1200 wide shown in a viewport 800 wide gives 1.5. Without a viewport the ratio is the
// whole-number buffer scale.
qreal frameRatio(const Geometry &geometry)
{
    if (geometry.viewport.width() > 0)
        return qreal(geometry.buffer.width()) / geometry.viewport.width();
    return geometry.bufferScale;
}

namespace {

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

// Returns the first fault it meets, so the order of the checks decides which reason is given.
// `why` is left untouched when there is none.
FrameFault sizeFault(const Geometry &geometry, QString *why)
{
    const auto fault = [why](FrameFault kind, const QString &reason) {
        *why = reason;
        return kind;
    };
    QSize logical;
    if (geometry.viewport.width() > 0) {
        logical = geometry.viewport;
        if (geometry.preferredScale > 0) {
            // Rounds halves up in whole-number arithmetic: a width of 801 at 180/120 gives (144180
            // + 60) / 120 = 1202.
            const QSize want((logical.width() * geometry.preferredScale + 60) / 120,
                (logical.height() * geometry.preferredScale + 60) / 120);
            if (geometry.buffer != want)
                return fault(FrameFault::Size,
                    QStringLiteral("buffer %1, not %2 at the preferred scale %3/120")
                        .arg(sizeText(geometry.buffer), sizeText(want))
                        .arg(geometry.preferredScale));
        }
    } else {
        const int scale = geometry.bufferScale;
        // The test for a scale below 1 comes first, so the remainders never divide by zero.
        if (scale < 1 || geometry.buffer.width() % scale || geometry.buffer.height() % scale)
            return fault(FrameFault::Size,
                QStringLiteral("buffer %1 is no multiple of its scale %2")
                    .arg(sizeText(geometry.buffer))
                    .arg(scale));
        logical = geometry.buffer / scale;
    }
    // isEmpty() holds if either side is 0 or less, so a configure of 800x0 is not compared at all.
    if (!geometry.configured.isEmpty() && logical != geometry.configured)
        return fault(FrameFault::Size,
            QStringLiteral("surface %1, configured %2")
                .arg(sizeText(logical), sizeText(geometry.configured)));
    if (!geometry.onOutput)
        return {};
    if (geometry.fullscreen) {
        // Without a logical size the mode is divided by the output's scale: 3840x2160 at scale 2
        // gives 1920x1080. qMax keeps the divisor at 1 or more.
        const QSize screen = geometry.outputLogical.isEmpty()
            ? geometry.mode / qMax(1, geometry.outputScale)
            : geometry.outputLogical;
        if (logical != screen)
            return fault(FrameFault::Size,
                QStringLiteral("full-screen surface %1 on an output of %2 (mode %3, scale %4)")
                    .arg(sizeText(logical), sizeText(screen), sizeText(geometry.mode))
                    .arg(geometry.outputScale));
    }
    // Reached only when the size is right. With a viewport the buffer's scale is not compared,
    // since the destination sets the surface's size.
    if (geometry.viewport.width() <= 0 && geometry.bufferScale != geometry.outputScale)
        return fault(FrameFault::Scale,
            QStringLiteral("buffer scale %1 on an output of scale %2")
                .arg(geometry.bufferScale)
                .arg(geometry.outputScale));
    return {};
}

FrameFault pixelFault(const QImage &frame, qreal ratio)
{
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The top byte of an RGB32 pixel carries no colour, so it is masked off before
            // comparing.
            const QRgb pixel = line[x] & 0xffffff;
            // Only pure white and this one red pass. A single blended pixel at the disc's edge is
            // enough for Colour.
            if (pixel != 0xffffff && pixel != 0xaa0000)
                return FrameFault::Colour;
        }
    }
    const QRect bounds = redBounds(image);
    if (bounds.isNull())
        return FrameFault::Shape;
    // A true frame's disc of the same extent, where it should be.
    const int guess = qRound(qMax(bounds.width(), bounds.height()) / ratio);
    // Tries a few diameters round the guess, within 0 to 399: bounds 300 wide at ratio 1.5 give a
    // guess of 200, so 197 to 202 are tried.
    for (int d = qMax(0, guess - 3); d <= qMin(399, guess + 2); ++d) {
        const QRect expected = redBounds(expectedFrame(image.size(), d, ratio));
        // The first diameter with the same extent decides. In the same place, the extent is right
        // and the fault lies in the shape; elsewhere, the disc is off centre.
        if (expected.size() == bounds.size())
            return expected == bounds ? FrameFault::Shape : FrameFault::Offcentre;
    }
    return FrameFault::Shape;
}

// At least one worker and one place in the queue, or submit() could wait for ever. The threads
// start in the body, when the members that work() uses have all been built.
Judge::Judge(Log &log, const QString &dir, int workers, int queued, int keep)
    : m_log(log)
    , m_dir(dir)
    , m_queued(qMax(1, queued))
    , m_keep(keep)
    , m_workerCount(qMax(1, workers))
{
    for (int i = 0; i < m_workerCount; ++i)
        m_workers.emplace_back([this] { work(); });
}

// Workers finish the frames still queued before they return, so their tickets are filled. The Log
// must therefore outlive the Judge.
Judge::~Judge()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

qint64 Judge::submit(Frame frame)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    qint64 held = 0;
    // The clock is read only when the queue is full, so a frame that finds room at once reports 0.
    if (int(m_frames.size()) >= m_queued) {
        const qint64 from = monotonicNow();
        m_room.wait(lock, [&] { return int(m_frames.size()) < m_queued; });
        held = monotonicNow() - from;
    }
    m_frames.push_back(std::move(frame));
    // Counts the frames being judged as well as those queued, as both hold an image in memory.
    m_mostHeld = qMax(m_mostHeld, int(m_frames.size()) + m_busy);
    // Unlocked before the notify, so the woken worker does not run straight into a held lock.
    lock.unlock();
    m_wake.notify_one();
    return held;
}

QString Judge::summary() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return QStringLiteral("judge frames=%1 mean=%2 longest=%3 most-held=%4 workers=%5 queue=%6")
        .arg(m_judged)
        .arg(m_judged ? m_totalNs / 1e6 / m_judged : 0.0, 0, 'f', 2)
        .arg(m_longestNs / 1e6, 0, 'f', 2)
        .arg(m_mostHeld)
        .arg(m_workerCount)
        .arg(m_queued);
}

void Judge::waitJudged()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both conditions are needed: a frame a worker has taken is out of m_frames but counts in
    // m_busy until it is judged.
    m_room.wait(lock, [&] { return m_frames.empty() && m_busy == 0; });
}

void Judge::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_frames.empty(); });
        // The wait ends with an empty queue only when stopping, so this is the way out once the
        // queue is drained.
        if (m_frames.empty())
            return;
        Frame frame = std::move(m_frames.front());
        m_frames.pop_front();
        ++m_busy;
        lock.unlock();
        // Wakes all, since submit() and waitJudged() wait on m_room for different things and a
        // single wake could go to the wrong one.
        m_room.notify_all();
        QElapsedTimer took;
        took.start();
        judge(frame);
        // Lets go of the image and the shared counters while the lock is not held, and before the
        // worker waits for its next frame.
        frame = Frame();
        const qint64 ns = took.nsecsElapsed();
        lock.lock();
        ++m_judged;
        m_totalNs += ns;
        m_longestNs = qMax(m_longestNs, ns);
        --m_busy;
        m_room.notify_all();
    }
}

// A fault found before submission comes in with the frame. Other than Size, it skips the drawing
// checks and is only logged, with d=-1.
void Judge::judge(Frame &frame)
{
    FrameFault fault = frame.fault;
    QString why = frame.why;
    int diameter = -1;
    if (fault == FrameFault::None && frame.alpha) {
        for (int y = 0; y < frame.image.height() && fault == FrameFault::None; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(frame.image.constScanLine(y));
            for (int x = 0; x < frame.image.width(); ++x) {
                if (qAlpha(line[x]) != 0xff) {
                    fault = FrameFault::Alpha;
                    why = QStringLiteral("pixel %1,%2 has alpha %3")
                              .arg(x)
                              .arg(y)
                              .arg(qAlpha(line[x]));
                    // Leaves only this row. The outer loop's condition then ends the scan, so the
                    // first such pixel is the one reported.
                    break;
                }
            }
        }
    }
    // Opaque, the pixels are the same as RGB32, which the check reads without a conversion.
    if (frame.alpha && fault == FrameFault::None)
        frame.image.reinterpretAsFormat(QImage::Format_RGB32);
    // A frame of another size than its window's is judged as a frame of its own size too: the
    // suites allow such frames before the window has its size, never after.
    if (fault == FrameFault::None || fault == FrameFault::Size) {
        diameter = matchingDiameter(frame.image, frame.ratio);
        // A second look, sharing no drawing with the program's frame or matchingDiameter's.
        const QString shape
            = diameter >= 0 ? discShapeFault(frame.image, frame.ratio, diameter) : QString();
        // A Size fault stays as it is when no disc matches, so its reason is not replaced by a
        // pixel fault.
        if (diameter < 0 && fault == FrameFault::None)
            fault = pixelFault(frame.image, frame.ratio);
        // Takes the place of even a Size fault. d goes back to -1, so the line does not claim a
        // diameter the second check refused.
        if (!shape.isEmpty()) {
            diameter = -1;
            fault = FrameFault::Shape;
            why = shape;
        }
    }
    const QRect whole(QPoint(0, 0), frame.size);
    // Clients may damage more than the buffer covers. Clipped to it, such damage still counts as
    // full.
    const QRect damage = frame.damage & whole;
    const QString damaged = damage == whole ? QStringLiteral("full")
        : damage.isEmpty()                  ? QStringLiteral("none")
                                            : QStringLiteral("%1,%2,%3x%4")
                                 .arg(damage.x())
                                 .arg(damage.y())
                                 .arg(damage.width())
                                 .arg(damage.height());
    QString line
        = QStringLiteral("frame pid=%1 n=%2 at=%3 paced=%4 size=%5x%6 scale=%7 damage=%8 d=%9")
              .arg(frame.pid)
              .arg(frame.n)
              .arg(frame.at)
              .arg(frame.paced)
              .arg(frame.size.width())
              .arg(frame.size.height())
              .arg(frame.scale)
              .arg(damaged)
              .arg(diameter);
    if (fault != FrameFault::None) {
        if (frame.faults)
            ++*frame.faults;
        QString file = QStringLiteral("-");
        // fetch_add returns the count before it, so with m_keep at 2 the frames that see 0 and 1
        // are saved. It is atomic because several workers may judge one client's frames at once. A
        // failed save still uses up its place and leaves the file as "-".
        if (!frame.image.isNull() && frame.kept && frame.kept->fetch_add(1) < m_keep) {
            const QString path = QDir(m_dir).filePath(
                QStringLiteral("frame-%1-%2.png").arg(frame.pid).arg(frame.n));
            if (frame.image.save(path, "PNG"))
                file = path;
        }
        line += QStringLiteral(" fault=%1 file=%2").arg(FrameFaults::word(fault), file);
        if (!why.isEmpty())
            line += QStringLiteral(" why=") + quoted(why);
    }
    // Reached on every path, as later lines wait for this ticket. The fault count was raised
    // before, so a later line made by a function sees this frame counted.
    m_log.fill(frame.ticket, line);
}

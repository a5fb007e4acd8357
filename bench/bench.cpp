// Runs redpulse and its floors in turn on a virtual desktop and measures every run from outside
// the process: frames from the X server's damage reports, CPU time and peak memory from the
// kernel's accounting of the child, the first audible sample from the recording sink.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include "stage/stage.h"

// After the toolkit's headers: X11's define Bool and Status.
#include "probe/damage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stands for "no figure". Arithmetic carries it through, median() drops it, number() shows it as
// "-" and csvNumber() leaves the field empty, so a missing measurement never passes for a zero.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Read from the steady clock, so setting the wall clock during a run cannot shift a figure. Only
// differences between two readings mean anything.
double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// measure() subtracts a nowMs() reading from this result, so FrameDamage::Clock has to count from
// the same epoch as steady_clock.
double milliseconds(FrameDamage::Clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The frames the X server receives (FrameDamage), from the first that shows the program on the
// screen until its window leaves it.
class FrameWatch
{
public:
    // Check `error` before anything else: when it is set, m_display or m_frames may be null, and
    // fd(), frames(), reset() and process() use them unchecked.
    FrameWatch(const QString &display, int width, int height)
        : m_display(XOpenDisplay(qPrintable(display)), XCloseDisplay)
        , m_centreX(width / 2)
        , m_centreY(height / 2)
    {
        if (!m_display) {
            error = "cannot open the display";
            return;
        }
        m_frames = std::make_unique<FrameDamage>(m_display.get());
        if (!m_frames->isValid()) {
            error = "the X server has no DAMAGE extension";
            return;
        }
        // The test captures `this`, so the object has to stay where it was built; a moved
        // FrameWatch would leave the test pointing at the old one.
        m_frames->setFirstFrameTest([this] { return showsProgram(); });
        // The window leaving the screen ends the count: what is drawn after that is the desktop.
        XSelectInput(m_display.get(), DefaultRootWindow(m_display.get()), SubstructureNotifyMask);
        // Sends the selection and waits until the server has handled it, so it is in force before
        // the first program is launched. False keeps the events already queued.
        XSync(m_display.get(), False);
    }

    const char *error = nullptr; // why it cannot count, if it cannot
    // Set by process() at most once a run, and cleared by reset().
    bool gone = false; // the window has left the screen

    // For poll() in measure(), which wakes when the server has sent something.
    int fd() const { return ConnectionNumber(m_display.get()); }
    const FrameDamage &frames() const { return *m_frames; }

    // To be called before each launch; otherwise the previous run's frames, and its `gone`, would
    // count for the next program.
    void reset()
    {
        m_frames->reset();
        gone = false;
    }

    void process()
    {
        // Events that read() hands on reach this callback, where only those about a window leaving
        // the screen matter.
        m_frames->read([this](const XEvent &event) {
            // An unmap or destroy seen before the first counted frame is passed over: the program
            // has not been on the screen yet, so it cannot have left it.
            if ((event.type == UnmapNotify || event.type == DestroyNotify)
                && m_frames->count() > 0) {
                gone = true;
                m_frames->stop();
            }
        });
    }

private:
    // Whether a strip through the centre shows only the programs' colours, white and the
    // pulse's red, and none of the desktop's before the window covers it.
    bool showsProgram()
    {
        // On a 1920x1080 screen the strip covers x 952 to 967 at y 540.
        const int strip = 16;
        XImage *image = XGetImage(m_display.get(), DefaultRootWindow(m_display.get()),
            m_centreX - strip / 2, m_centreY, strip, 1, AllPlanes, ZPixmap);
        // No image means the question cannot be answered, which counts as not shown yet.
        if (!image)
            return false;
        bool ours = true;
        for (int x = 0; x < strip && ours; ++x) {
            // The mask drops the top byte of a 32-bit pixel, which holds no colour and may differ
            // between windows. What remains is compared as 0xRRGGBB.
            const unsigned long pixel = XGetPixel(image, x, 0) & 0xffffff;
            ours = pixel == 0xffffff || pixel == 0xaa0000;
        }
        // XGetImage allocates the image for the caller. The loop stops through `ours` rather than
        // returning, so that every path past the null check gets here.
        XDestroyImage(image);
        return ours;
    }

    // Closed after the damage it watches is destroyed.
    std::unique_ptr<Display, int (*)(Display *)> m_display;
    int m_centreX;
    int m_centreY;
    std::unique_ptr<FrameDamage> m_frames;
};

// The recording's size in bytes; a file that does not exist yet counts as empty.
qint64 recorded(const Stage &stage)
{
    struct stat info;
    return ::stat(QFile::encodeName(stage.recordingPath()).constData(), &info) == 0 ? info.st_size
                                                                                    : 0;
}

// Bytes to frames, then frames to time: were a frame 4 bytes and the rate 48000, 192000 bytes
// would be 48000 frames, or 1000 ms.
double recordedMs(qint64 bytes)
{
    return bytes / Stage::bytesPerFrame * 1000.0 / Stage::sampleRate;
}

// When the recording's first frame was played, timed by the bench itself before any run. The
// sink renders in real time and writes each block as its time comes, so a block that lands
// after `before` bytes started playing before/rate earlier than that; watching the blocks land
// for a second, the earliest such figure is the one least delayed by the watching.
double recordingStart(const Stage &stage)
{
    // Infinity loses to whatever the first block gives. If it is still there after the second is
    // over, no block landed and the result is NaN.
    double start = qInf();
    qint64 before = recorded(stage);
    const double until = nowMs() + 1000;
    while (nowMs() < until) {
        const qint64 size = recorded(stage);
        if (size != before) {
            // Uses the size before the block, since that is where the block starts. If `before`
            // stands for 1000 ms and the growth is seen at 5003, the start comes out as 4003; a
            // later block noticed 2 ms more slowly gives 4005, and the minimum keeps 4003.
            start = std::min(start, nowMs() - recordedMs(before));
            before = size;
        }
        // The sleep adds to the delay in noticing a block, so it is kept far below a millisecond.
        usleep(200);
    }
    return std::isinf(start) ? NaN : start;
}

// When the first sample that is not silence, of those recorded after `offset` bytes, played.
double firstSoundAt(const Stage &stage, double start, qint64 offset)
{
    QFile file(stage.recordingPath());
    // Without a start time a position in the recording cannot be turned into a time, so the file
    // is not even searched.
    if (std::isnan(start) || !file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return NaN;
    qint64 at = offset;
    while (true) {
        const QByteArray chunk = file.read(1 << 16);
        // The end of the recording, or a failed read: nothing but silence was found after
        // `offset`.
        if (chunk.isEmpty())
            return NaN;
        // The bytes are taken as 16-bit samples in the machine's own byte order, so `offset` must
        // fall on a sample boundary. One taken from the middle of a sample would make noise of
        // silence.
        const auto *samples = reinterpret_cast<const qint16 *>(chunk.constData());
        const int count = chunk.size() / 2;
        const auto *loud = std::find_if(samples, samples + count, [](qint16 s) { return s != 0; });
        // The position is counted in bytes from the start of the file, as `start` belongs to its
        // first frame. Sample 300 of a chunk that begins at byte 65536 lies at 65536 + 600 =
        // 66136.
        if (loud != samples + count)
            return start + recordedMs(at + (loud - samples) * 2);
        at += chunk.size();
    }
}

// `sound` decides both whether measure() looks for a first sound and whether complete() insists on
// one.
struct Program
{
    QString name;
    QByteArray path;
    bool sound;
};

// The defaults describe a run that never started: status -1, no frames, no figures. measure()
// returns just that when the spawn fails, and complete() then reports it by its status.
struct Run
{
    QString program;
    int pair = 0;
    int status = -1;
    int frames = 0;
    double fps = NaN;
    double cpuMs = NaN;
    double cpuMsPerFrame = NaN;
    double firstFrameMs = NaN;
    double peakRssMiB = NaN;
    double firstSoundMs = NaN;
};

double milliseconds(const timeval &t)
{
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

// One run of `program` on the stage; `soundClock` is when the recording's first frame played.
Run measure(const Program &program, int pair, const Stage &stage, double soundClock,
    FrameWatch &frames, const QString &log)
{
    Run run;
    run.program = program.name;
    run.pair = pair;

    frames.reset();
    // Taken before the launch, so that firstSoundAt() skips what earlier programs played.
    const qint64 recordedBefore = recorded(stage);
    // Owns the strings that `env` points into, so it must outlive the posix_spawn call. The child
    // gets the stage's environment in place of the bench's own.
    QVector<QByteArray> variables;
    for (const QString &variable : stage.environment().toStringList())
        variables.append(variable.toLocal8Bit());
    QVector<char *> env;
    for (QByteArray &variable : variables)
        env.append(variable.data());
    // The environment array has no length; the null pointer is what ends it.
    env.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(
        &actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child carries the actions out in the order they were added. Standard error is copied
    // from standard output only after that has become the log; the other way round it would go to
    // the bench's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char *argv[] = {const_cast<char *>(program.path.constData()), nullptr};

    // Read just before the spawn, so the launch figures include loading the program and its
    // libraries.
    const double launch = nowMs();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so zero is success. There is no child to wait
    // for here, and the run goes back with its defaults.
    if (error != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", argv[0]);
        return run;
    }
    // A pidfd turns readable when the process ends, which lets one poll() wait for both the frames
    // and the exit. Should the call fail it gives -1, which poll() ignores, and the timeout below
    // keeps the loop turning.
    const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));

    int status = 0;
    rusage usage {};
    double ended = NaN;
    while (true) {
        // Once the program has ended its descriptor stays readable; the frames alone wake us then.
        pollfd fds[] = {{frames.fd(), POLLIN, 0}, {std::isnan(ended) ? exitFd : -1, POLLIN, 0}};
        // The 50 ms limit makes sure the deadlines below are looked at even when neither
        // descriptor has anything to say.
        poll(fds, 2, 50);
        frames.process();
        const double now = nowMs();
        if (std::isnan(ended)) {
            // wait4 reaps the child and fills `usage` for that child, not a sum over all children
            // so far, which is what keeps one run's CPU time and peak memory apart from the next
            // one's.
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                ended = now;
            } else if (now - launch > 60000) {
                std::fprintf(stderr, "bench: %s still runs after 60 s; killing it\n", argv[0]);
                // The loop goes on after the kill: the child still has to be reaped by wait4, and
                // its status then tells of the signal.
                kill(pid, SIGKILL);
            }
        } else if (frames.gone || now - ended > 2000) {
            // Reached only once the child has been reaped, since `usage` is not filled before
            // that. If the window's leaving is never seen, the 2 s limit ends the wait.
            break; // frames still on their way in when the program ended are in
        }
    }
    close(exitFd);

    // A signal is mapped the way shells do it: a program killed with SIGKILL (9) gives 137, so it
    // cannot be taken for a clean exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const FrameDamage &counted = frames.frames();
    run.frames = counted.count();
    // n frames span n - 1 intervals: 901 frames with 15000 ms between first and last are 900 *
    // 1000 / 15000 = 60 fps. A single frame has no interval, and the rate stays NaN.
    if (run.frames > 1)
        run.fps = (run.frames - 1) * 1000.0
            / (milliseconds(counted.last()) - milliseconds(counted.first()));
    // Time spent in the program's own code plus time the kernel spent on its behalf.
    run.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    if (run.frames > 0) {
        run.cpuMsPerFrame = run.cpuMs / run.frames;
        run.firstFrameMs = milliseconds(counted.first()) - launch;
    }
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB.
    run.peakRssMiB = usage.ru_maxrss / 1024.0;
    // Programs without sound keep NaN. So does one that was not heard, as NaN less the launch time
    // is still NaN.
    if (program.sound)
        run.firstSoundMs = firstSoundAt(stage, soundClock, recordedBefore) - launch;
    return run;
}

// Takes its own copy, so sorting it leaves the caller's values in pair order.
double median(QVector<double> values)
{
    // The NaNs have to go before the sort: they compare false with everything, which breaks the
    // ordering std::sort relies on.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.isEmpty())
        return NaN;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // With an even count the middle two are averaged: 1, 2, 4, 8 gives (2 + 4) / 2 = 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs memfill and takes the first number it prints, the milliseconds per fill. When memfill
// rejects its arguments it writes only to standard error, so nothing is read here and the result
// is NaN.
double memoryFloor(const QByteArray &memfill, int width, int height)
{
    const QByteArray command
        = memfill + ' ' + QByteArray::number(width) + ' ' + QByteArray::number(height);
    FILE *pipe = popen(command.constData(), "r");
    double ms = NaN;
    if (pipe && std::fscanf(pipe, "%lf", &ms) != 1)
        ms = NaN;
    if (pipe)
        pclose(pipe);
    return ms;
}

// These names tie the figures together: measure() stores them in each Run, and
// SizeResult::values() finds the runs again by comparing them.
const QString Redpulse = QStringLiteral("redpulse");
const QString Floor = QStringLiteral("floor");
const QString FloorSound = QStringLiteral("floor+sound");
// redpulse built without the hardening flags, to show what they cost.
const QString Unhardened = QStringLiteral("unhardened");

struct Metric
{
    const char *key;
    const char *label;
    // A pointer to the member of Run that holds the figure, so the tables and CSV files can loop
    // over the metrics instead of naming each field.
    double Run::*value;
    // How redpulse is held against the floor: a ratio, or the difference for memory.
    enum Target { Shown, RatioAtMost, RatioAtLeast, MiBAbove } target;
    // In the unit of the target: a ratio, or MiB for MiBAbove. Shown does not use it.
    double bound;
};

// The order matters. textTable() counts pairs with entry 0, memoryFloorLine() takes entry 1 as CPU
// per frame, chartData() draws the first four, and the memfill lines in runsCsv() have their
// commas placed for these five columns.
const Metric metrics[] = {
    {"fps", "frames per second", &Run::fps, Metric::RatioAtLeast, 0.95},
    {"cpu_ms_per_frame", "CPU ms per frame", &Run::cpuMsPerFrame, Metric::RatioAtMost, 1.10},
    {"first_frame_ms", "launch to first frame, ms", &Run::firstFrameMs, Metric::RatioAtMost, 1.25},
    {"peak_rss_mib", "peak resident memory, MiB", &Run::peakRssMiB, Metric::MiBAbove, 10},
    {"first_sound_ms", "launch to first audible sample, ms", &Run::firstSoundMs, Metric::Shown, 0},
};

struct SizeResult
{
    int width = 0;
    int height = 0;
    QVector<Run> runs;
    QVector<double> fillMs; // the memory floor, once a pair
    // Cleared by benchSize() when a run falls short; main() then exits with 1 although the results
    // are still written.
    bool complete = true; // every run gave every figure

    QString name() const { return QStringLiteral("%1x%2").arg(width).arg(height); }

    // One value per run, in the order they were run, NaNs included. Leaving NaNs out would shift
    // the later pairs, and against() would compare runs from different pairs.
    QVector<double> values(const QString &program, const Metric &metric) const
    {
        QVector<double> out;
        for (const Run &run : runs)
            if (run.program == program)
                out.append(run.*metric.value);
        return out;
    }
    double med(const QString &program, const Metric &metric) const
    {
        return median(values(program, metric));
    }
    // redpulse against another program, pair by pair.
    QVector<double> against(const QString &program, const Metric &metric) const
    {
        const QVector<double> ours = values(Redpulse, metric);
        const QVector<double> theirs = values(program, metric);
        QVector<double> out;
        // Index i is the same pair in both lists. A NaN on either side makes that pair's
        // comparison NaN, which median() later leaves out.
        for (int i = 0; i < std::min(ours.size(), theirs.size()); ++i)
            out.append(
                metric.target == Metric::MiBAbove ? ours[i] - theirs[i] : ours[i] / theirs[i]);
        return out;
    }
};

QString number(double value, int decimals)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

// A comparison as the table shows it: "1.02x", or "+9.3 MiB" for memory.
QString comparison(const Metric &metric, double value, bool unit = true)
{
    if (std::isnan(value))
        return QStringLiteral("-");
    // A negative number brings its own sign, so only the plus has to be added.
    if (metric.target == Metric::MiBAbove)
        return (value >= 0 ? "+" : "") + number(value, 1) + (unit ? " MiB" : "");
    return number(value, 2) + (unit ? "x" : "");
}

// One line of the table: a metric at one size.
struct Row
{
    // Points into the static metrics table, which outlives every row.
    const Metric *metric;
    double medians[4]; // redpulse, floor, floor+sound, unhardened
    QVector<double> pairs; // redpulse against the floor
    // The median of the pairs' ratios, not the ratio of the medians. With 10, 30, 20 against 10,
    // 10, 40 the ratios are 1, 3 and 0.5, so this is 1, while the medians 20 and 10 would give 2.
    double vsFloor;
    double vsFloorSound;
    QVector<double> pairsUnhardened; // redpulse against its build without hardening
    double vsUnhardened;

    QString target() const
    {
        switch (metric->target) {
        case Metric::RatioAtMost:
            return QStringLiteral("<= %1x").arg(metric->bound, 0, 'f', 2);
        case Metric::RatioAtLeast:
            return QStringLiteral(">= %1x").arg(metric->bound, 0, 'f', 2);
        case Metric::MiBAbove:
            return QStringLiteral("<= +%1 MiB").arg(metric->bound);
        case Metric::Shown:
            break;
        }
        return QString();
    }
    QString verdict() const
    {
        // Without a bound, or without a single usable pair, there is nothing to judge.
        if (metric->target == Metric::Shown || std::isnan(vsFloor))
            return QString();
        // More is better only for RatioAtLeast. The unrounded value is compared, so a ratio of
        // 1.104 against a bound of 1.10 is missed although the table shows it as 1.10x.
        const bool met = metric->target == Metric::RatioAtLeast ? vsFloor >= metric->bound
                                                                : vsFloor <= metric->bound;
        return met ? QStringLiteral("met") : QStringLiteral("missed");
    }
    QString perPair() const
    {
        if (metric->target == Metric::Shown)
            return QString(); // the bare floor makes no sound
        return eachPair(pairs, vsFloor);
    }
    // The overall figure carries the unit and the pairs do not, as in "1.02x (1.01 1.02 1.05)".
    QString eachPair(const QVector<double> &values, double overall) const
    {
        QStringList each;
        for (double v : values)
            each << comparison(*metric, v, false);
        return comparison(*metric, overall) + " (" + each.join(' ') + ")";
    }
    QString median(int program) const
    {
        return number(medians[program], metric->target == Metric::MiBAbove ? 1 : 2);
    }
};

QVector<Row> rows(const SizeResult &size)
{
    QVector<Row> out;
    for (const Metric &metric : metrics) {
        // The values follow the order of Row's members. The two NaNs hold the places of vsFloor
        // and vsUnhardened, which are worked out below from the pairs now stored in the row.
        Row row {&metric,
            {size.med(Redpulse, metric), size.med(Floor, metric), size.med(FloorSound, metric),
                size.med(Unhardened, metric)},
            size.against(Floor, metric), NaN, median(size.against(FloorSound, metric)),
            size.against(Unhardened, metric), NaN};
        row.vsFloor = median(row.pairs);
        row.vsUnhardened = median(row.pairsUnhardened);
        out.append(row);
    }
    return out;
}

QString memoryFloorLine(const SizeResult &size)
{
    const double fill = median(size.fillMs);
    // A fill of 2 ms and 5 ms of CPU per frame read as 2.50x.
    const Metric &cpu = metrics[1];
    return QStringLiteral("memory floor: one full-screen 32-bit fill takes %1 ms; CPU per frame "
                          "is %2x that for redpulse, %3x for the floor")
        .arg(number(fill, 3), number(size.med(Redpulse, cpu) / fill, 2),
            number(size.med(Floor, cpu) / fill, 2));
}

QString textTable(const QVector<SizeResult> &sizes)
{
    QString out;
    QTextStream text(&out);
    // Both the header and the data lines go through here, so their columns stay aligned. A
    // negative width pads on the right, a positive one on the left.
    const auto line = [&text](const QString &label, const QStringList &medians,
                          const QString &pairs, const QString &target, const QString &verdict,
                          const QString &vsSound, const QString &vsUnhardened) {
        text << QStringLiteral("%1 %2 %3 %4 %5   %6 %7 %8 %9   %10\n")
                    .arg(label, -36)
                    .arg(medians[0], 9)
                    .arg(medians[1], 9)
                    .arg(medians[2], 11)
                    .arg(medians[3], 10)
                    .arg(pairs, -36)
                    .arg(target, -11)
                    .arg(verdict, -6)
                    .arg(vsSound, 9)
                    .arg(vsUnhardened);
    };
    for (const SizeResult &size : sizes) {
        // Counts the pairs that were run, including those that gave no figure, as values() keeps
        // their NaNs.
        const int pairs = size.values(Redpulse, metrics[0]).size();
        line(QStringLiteral("%1, medians of %2 pairs").arg(size.name()).arg(pairs),
            {Redpulse, Floor, FloorSound, Unhardened}, QStringLiteral("redpulse/floor (each pair)"),
            "target", "", "vs +sound", QStringLiteral("redpulse/unhardened (each pair)"));
        for (const Row &row : rows(size))
            line(row.metric->label, {row.median(0), row.median(1), row.median(2), row.median(3)},
                row.perPair(), row.target(), row.verdict(),
                comparison(*row.metric, row.vsFloorSound),
                row.eachPair(row.pairsUnhardened, row.vsUnhardened));
        text << memoryFloorLine(size) << "\n\n";
    }
    return out;
}

QString markdownTable(const QVector<SizeResult> &sizes)
{
    QString out;
    QTextStream text(&out);
    text << "| size | measure | redpulse | floor | floor+sound | redpulse/floor (each pair) "
            "| target | met? | redpulse/floor+sound | unhardened | redpulse/unhardened (each pair) "
            "|\n"
            "|---|---|--:|--:|--:|---|---|---|--:|--:|---|\n";
    for (const SizeResult &size : sizes) {
        for (const Row &row : rows(size))
            text << "| " << size.name() << " | " << row.metric->label << " | " << row.median(0)
                 << " | " << row.median(1) << " | " << row.median(2) << " | " << row.perPair()
                 << " | " << row.target() << " | " << row.verdict() << " | "
                 << comparison(*row.metric, row.vsFloorSound) << " | " << row.median(3) << " | "
                 << row.eachPair(row.pairsUnhardened, row.vsUnhardened) << " |\n";
        // The fill is shown in the floor column; the empty cells keep the row at the header's
        // eleven columns.
        text << "| " << size.name() << " | one 32-bit fill (memory floor), ms | | "
             << number(median(size.fillMs), 3) << " | | | | | | | |\n";
    }
    return out;
}

bool writeFile(const QString &path, const QString &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "bench: cannot write %s\n", qPrintable(path));
        return false;
    }
    file.write(contents.toUtf8());
    return true;
}

// QString::number ignores the locale, so the decimal point is always a dot and cannot clash with
// the commas between fields.
QString csvNumber(double value)
{
    return std::isnan(value) ? QString() : QString::number(value, 'f', 4);
}

QString runsCsv(const QVector<SizeResult> &sizes)
{
    QString out = QStringLiteral("size,pair,program,status,frames,cpu_ms");
    for (const Metric &metric : metrics)
        out += QStringLiteral(",") + metric.key;
    out += '\n';
    for (const SizeResult &size : sizes) {
        for (const Run &run : size.runs) {
            out += QStringLiteral("%1,%2,%3,%4,%5,%6")
                       .arg(size.name())
                       .arg(run.pair)
                       .arg(run.program)
                       .arg(run.status)
                       .arg(run.frames)
                       .arg(csvNumber(run.cpuMs));
            // Follows the same table as the header above, so a metric added there gets both its
            // name and its value.
            for (const Metric &metric : metrics)
                out += ',' + csvNumber(run.*metric.value);
            out += '\n';
        }
        // The memory floor's frame is one fill, so it goes in as CPU per frame.
        for (int i = 0; i < size.fillMs.size(); ++i)
            out += QStringLiteral("%1,%2,memfill,0,1,%3,,%3,,,\n")
                       .arg(size.name())
                       .arg(i + 1)
                       .arg(csvNumber(size.fillMs[i]));
    }
    return out;
}

QString summaryCsv(const QVector<SizeResult> &sizes)
{
    QString out = QStringLiteral("size,metric,redpulse,floor,floor_sound,vs_floor,vs_floor_pairs,"
                                 "target,verdict,vs_floor_sound,unhardened,vs_unhardened,"
                                 "vs_unhardened_pairs\n");
    for (const SizeResult &size : sizes) {
        for (const Row &row : rows(size)) {
            QStringList pairs, pairsUnhardened;
            for (double v : row.pairs)
                pairs << csvNumber(v);
            for (double v : row.pairsUnhardened)
                pairsUnhardened << csvNumber(v);
            // The pairs are joined with spaces, which keeps each list within one field without
            // quoting.
            out += QStringList {size.name(), row.metric->key, csvNumber(row.medians[0]),
                       csvNumber(row.medians[1]), csvNumber(row.medians[2]), csvNumber(row.vsFloor),
                       pairs.join(' '), row.target(), row.verdict(), csvNumber(row.vsFloorSound),
                       csvNumber(row.medians[3]), csvNumber(row.vsUnhardened),
                       pairsUnhardened.join(' ')}
                       .join(',')
                + '\n';
        }
        // The memory floor has a floor's figure only.
        out += QStringLiteral("%1,memory_floor_fill_ms,,%2,,,,,,,,,\n")
                   .arg(size.name(), csvNumber(median(size.fillMs)));
    }
    return out;
}

// Medians for the chart: one block a measure, one line a size.
QString chartData(const QVector<SizeResult> &sizes)
{
    QString out;
    // Stops before the first-sound metric, which the bare floor has no figure for.
    for (int m = 0; m < 4; ++m) {
        const Metric &metric = metrics[m];
        // The header is repeated for each block. The last column's name has spaces in it, hence
        // the quotes.
        out += QStringLiteral("size redpulse floor floor+sound \"one fill (memory floor)\"\n");
        for (const SizeResult &size : sizes)
            out += QStringLiteral("%1 %2 %3 %4 %5\n")
                       .arg(size.name(), csvNumber(size.med(Redpulse, metric)),
                           csvNumber(size.med(Floor, metric)),
                           csvNumber(size.med(FloorSound, metric)),
                           m == 1 ? csvNumber(median(size.fillMs)) : QStringLiteral("NaN"));
        // Each block ends with two empty lines, which mark it off from the next.
        out += QStringLiteral("\n\n");
    }
    return out;
}

void printRun(const QString &size, const Run &run)
{
    std::printf(
        "  %s pair %d %-11s exit %d, %5d frames, %6.1f fps, %6.3f CPU ms/frame, first frame "
        "%6.1f ms, peak %5.1f MiB, first sound %s ms\n",
        qPrintable(size), run.pair, qPrintable(run.program), run.status, run.frames, run.fps,
        run.cpuMsPerFrame, run.firstFrameMs, run.peakRssMiB,
        qPrintable(number(run.firstSoundMs, 1)));
    // Shows each run as it finishes even when the output goes to a pipe or a file, and ahead of
    // what complete() may write to standard error.
    std::fflush(stdout);
}

// Whether a run gave every figure it should; says what is missing when not.
bool complete(const Program &program, const Run &run, const QString &log)
{
    // Only the first shortcoming is named, the most basic one first: a program that was killed is
    // reported by its status, whatever frames or sound it also lacks. Two frames are the least
    // that give a rate.
    QString missing;
    if (run.status != 0)
        missing = QStringLiteral("it ended with status %1").arg(run.status);
    else if (run.frames < 2)
        missing = QStringLiteral("the X server saw %1 frames").arg(run.frames);
    else if (program.sound && std::isnan(run.firstSoundMs))
        missing = QStringLiteral("nothing was heard");
    if (missing.isEmpty())
        return true;
    std::fprintf(stderr, "bench: %s: %s; see %s\n", qPrintable(program.name), qPrintable(missing),
        qPrintable(log));
    return false;
}

// redpulse and the floors in turn, A B A B, so that whatever else the machine does falls on
// both alike; the memory floor closes each pair. Each pair starts one program further on, so
// that none always follows the same one (a run after a silent one finds the sound server idle).
bool benchSize(int width, int height, int pairs, const QString &out, SizeResult &size)
{
    size.width = width;
    size.height = height;
    StageSetup setup;
    setup.screen = QSize(width, height);
    Stage stage(setup);
    if (!stage.start()) {
        std::fprintf(stderr, "bench: no desktop at %s: %s\n", qPrintable(size.name()),
            qPrintable(stage.errorString()));
        return false;
    }
    // Declared after the stage, so its connection to the display is closed before the stage is
    // destroyed.
    FrameWatch frames(stage.display(), width, height);
    if (frames.error) {
        std::fprintf(stderr, "bench: %s\n", frames.error);
        return false;
    }
    // Worked out once, before any program runs, and used for every run at this size. It takes a
    // second of watching the recording grow.
    const double start = recordingStart(stage);
    std::printf("%s: the recording's first frame played %.1f ms after the stage's estimate\n",
        qPrintable(size.name()), start - stage.recordingStartedAt());
    const Program programs[] = {
        {Redpulse, REDPULSE_BIN, true},
        {Floor, FLOOR_BIN, false},
        {FloorSound, FLOOR_SOUND_BIN, true},
        {Unhardened, UNHARDENED_BIN, true},
    };
    const int count = int(std::size(programs));
    for (int pair = 1; pair <= pairs; ++pair) {
        for (int i = 0; i < count; ++i) {
            // Pair 1 starts with redpulse. For pair 2 the index begins at (2 - 1 + 0) % 4 = 1, so
            // the order is floor, floor+sound, unhardened, redpulse.
            const Program &program = programs[(pair - 1 + i) % count];
            const QString log = QStringLiteral("%1/logs/%2-%3-%4.log")
                                    .arg(out, size.name(), QString::number(pair), program.name);
            const Run run = measure(program, pair, stage, start, frames, log);
            printRun(size.name(), run);
            // complete() comes first in the && so that it is called, and says what is missing,
            // even when an earlier run has already made the size incomplete.
            size.complete = complete(program, run, log) && size.complete;
            // A run that fell short is stored too, so that the lists of all programs stay matched
            // pair by pair.
            size.runs.append(run);
        }
        size.fillMs.append(memoryFloor(MEMFILL_BIN, width, height));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the stage's processes want one
    int pairs = 5;
    QString out = QStringLiteral("bench-results");
    QVector<QPair<int, int>> sizes;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int width = 0;
        int height = 0;
        if (arg == "--pairs" && hasValue) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--out" && hasValue) {
            out = QFile::decodeName(argv[++i]);
        } else if (arg == "--size" && hasValue
            && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
            sizes.append({width, height});
        } else {
            std::fprintf(stderr, "usage: bench [--pairs N] [--size WIDTHxHEIGHT]... [--out DIR]\n");
            return 2;
        }
    }
    // atoi gives 0 for text that is no number, so "--pairs x" ends up as one pair.
    if (pairs < 1)
        pairs = 1;
    if (sizes.isEmpty())
        sizes = {{1920, 1080}, {3840, 2160}};
    // Creates the output directory along with it. This must come before the first run, since the
    // child opens its log there and the spawn fails when it cannot.
    QDir().mkpath(out + QStringLiteral("/logs"));

    QVector<SizeResult> results;
    for (const auto &wh : sizes) {
        results.append(SizeResult());
        // Fills the result in place, inside the list. A size that cannot be set up ends the whole
        // bench here, before any result file is written.
        if (!benchSize(wh.first, wh.second, pairs, out, results.last()))
            return 1;
    }

    const QString table = textTable(results);
    std::printf("\n%s", qPrintable(table));
    // The files are written in turn until one fails; the rest are then skipped.
    const bool written = writeFile(out + "/table.txt", table)
        && writeFile(out + "/table.md", markdownTable(results))
        && writeFile(out + "/runs.csv", runsCsv(results))
        && writeFile(out + "/summary.csv", summaryCsv(results))
        && writeFile(out + "/chart.dat", chartData(results));
    const bool complete = std::all_of(
        results.begin(), results.end(), [](const SizeResult &size) { return size.complete; });
    if (!complete)
        std::fprintf(stderr, "bench: some runs are incomplete (see above)\n");
    // Zero needs both: all files written and every run complete.
    return written && complete ? 0 : 1;
}

#include "pairrun.h"

#include "base/clock.h"

#include <QFile>
#include <QPoint>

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
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double milliseconds(FrameDamage::Clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

double milliseconds(const timeval &t)
{
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

qint64 recorded(const Stage &stage)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(stage.recordingPath()).constData(), &info) == 0 ? info.st_size
                                                                                    : 0;
}

double recordedMs(qint64 bytes)
{
    const qint64 frames = bytes / Recording::bytesPerFrame;
    return frames * 1000.0 / Recording::sampleRate;
}

// When the recording's first frame was played, timed by the bench itself before any run. The
// sink renders in real time and writes each block as its time comes, so a block that lands
// after `before` bytes started playing before/rate earlier than that; watching the blocks land
// for a second, the earliest such figure is the one least delayed by the watching.
double recordingStart(const Stage &stage)
{
    double start = qInf();
    qint64 before = recorded(stage);
    const double until = monotonicNowFine() + 1000;
    while (monotonicNowFine() < until) {
        const qint64 size = recorded(stage);
        if (size != before) {
            start = std::min(start, monotonicNowFine() - recordedMs(before));
            before = size;
        }
        usleep(200);
    }
    return std::isinf(start) ? NaN : start;
}

// When the first sample that is not silence, of those recorded after `offset` bytes, played.
double firstSoundAt(const Stage &stage, double start, qint64 offset)
{
    QFile file(stage.recordingPath());
    if (std::isnan(start) || !file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return NaN;
    qint64 at = offset;
    while (true) {
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty())
            return NaN;
        const auto *samples = reinterpret_cast<const qint16 *>(chunk.constData());
        const int count = chunk.size() / 2;
        const auto *loud = std::find_if(samples, samples + count, [](qint16 s) { return s != 0; });
        if (loud != samples + count)
            return start + recordedMs(at + (loud - samples) * 2);
        at += chunk.size();
    }
}

StageSetup screenSetup(QSize screen)
{
    StageSetup setup;
    setup.screen = screen;
    return setup;
}

} // namespace

// The frames the X server receives (FrameDamage), from the first that shows the program on the
// screen until its window leaves it.
class FrameWatch
{
public:
    FrameWatch(const QString &display, QSize screen)
        : m_display(XOpenDisplay(qPrintable(display)), XCloseDisplay)
        , m_centre(screen.width() / 2, screen.height() / 2)
    {
        if (!m_display) {
            m_error = "cannot open the display";
            return;
        }
        m_frames = std::make_unique<FrameDamage>(m_display.get());
        if (!m_frames->isValid()) {
            m_error = "the X server has no DAMAGE extension";
            return;
        }
        m_frames->setFirstFrameTest([this] { return showsProgram(); });
        // The window leaving the screen ends the count: what is drawn after that is the desktop.
        XSelectInput(m_display.get(), DefaultRootWindow(m_display.get()), SubstructureNotifyMask);
        XSync(m_display.get(), False);
    }

    // Why it cannot count, if it cannot.
    const char *error() const { return m_error; }
    // Whether the window has left the screen.
    bool gone() const { return m_gone; }
    int fd() const { return ConnectionNumber(m_display.get()); }
    const FrameDamage &frames() const { return *m_frames; }

    void reset()
    {
        m_frames->reset();
        m_gone = false;
    }

    void process()
    {
        m_frames->read([this](const XEvent &event) {
            if ((event.type == UnmapNotify || event.type == DestroyNotify)
                && m_frames->count() > 0) {
                m_gone = true;
                m_frames->stop();
            }
        });
    }

private:
    // Whether a strip through the centre shows only the programs' colours, white and the
    // pulse's red, and none of the desktop's before the window covers it.
    bool showsProgram()
    {
        const int strip = 16;
        XImage *image = XGetImage(m_display.get(), DefaultRootWindow(m_display.get()),
            m_centre.x() - strip / 2, m_centre.y(), strip, 1, AllPlanes, ZPixmap);
        if (!image)
            return false;
        bool ours = true;
        for (int x = 0; x < strip && ours; ++x) {
            const unsigned long pixel = XGetPixel(image, x, 0) & 0xffffff;
            ours = pixel == 0xffffff || pixel == 0xaa0000;
        }
        XDestroyImage(image);
        return ours;
    }

    // Closed after the damage it watches is destroyed.
    std::unique_ptr<Display, int (*)(Display *)> m_display;
    QPoint m_centre;
    std::unique_ptr<FrameDamage> m_frames;
    const char *m_error = nullptr;
    bool m_gone = false;
};

QVector<Program> pairOrder(int pair)
{
    const Program programs[] = {
        {Redpulse, REDPULSE_BIN, true},
        {Floor, FLOOR_BIN, false},
        {FloorSound, FLOOR_SOUND_BIN, true},
        {Unhardened, UNHARDENED_BIN, true},
    };
    const int count = int(std::size(programs));
    QVector<Program> order;
    for (int i = 0; i < count; ++i)
        order.append(programs[(pair - 1 + i) % count]);
    return order;
}

SizeBench::SizeBench(QSize screen)
    : m_screen(screen)
    , m_stage(makeStage(screenSetup(screen)))
{ }

SizeBench::~SizeBench() = default;

QString SizeBench::start()
{
    if (!m_stage->start()) {
        return QStringLiteral("no desktop at %1x%2: %3")
            .arg(m_screen.width())
            .arg(m_screen.height())
            .arg(m_stage->errorString());
    }
    m_frames = std::make_unique<FrameWatch>(m_stage->display(), m_screen);
    if (m_frames->error())
        return QString::fromLatin1(m_frames->error());
    m_recordingStart = recordingStart(*m_stage);
    return QString();
}

double SizeBench::recordingOffset() const
{
    return m_recordingStart - double(m_stage->recordingStartedAt());
}

Run SizeBench::measure(const Program &program, int pair, const QString &log)
{
    Run run;
    run.program = program.name;
    run.pair = pair;
    run.sound = program.sound;

    FrameWatch &frames = *m_frames;
    frames.reset();
    const qint64 recordedBefore = recorded(*m_stage);
    QVector<QByteArray> variables;
    for (const QString &variable : m_stage->environment().toStringList())
        variables.append(variable.toLocal8Bit());
    QVector<char *> env;
    for (QByteArray &variable : variables)
        env.append(variable.data());
    env.append(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(
        &actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QByteArray path = program.path;
    char *argv[] = {path.data(), nullptr};

    const double launch = monotonicNowFine();
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", argv[0]);
        return run;
    }
    run.launchedAt = launch;
    const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));

    int status = 0;
    rusage usage {};
    double ended = NaN;
    while (true) {
        // Once the program has ended its descriptor stays readable; the frames alone wake us then.
        pollfd fds[] = {{frames.fd(), POLLIN, 0}, {std::isnan(ended) ? exitFd : -1, POLLIN, 0}};
        poll(fds, 2, 50);
        frames.process();
        const double now = monotonicNowFine();
        if (std::isnan(ended)) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                ended = now;
            } else if (now - launch > 60000) {
                std::fprintf(stderr, "bench: %s still runs after 60 s; killing it\n", argv[0]);
                kill(pid, SIGKILL);
            }
        } else if (frames.gone() || now - ended > 2000) {
            break; // frames still on their way in when the program ended are in
        }
    }
    close(exitFd);

    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.frames = frames.frames().count();
    if (run.frames > 0) {
        run.firstFrameAt = milliseconds(frames.frames().first());
        run.lastFrameAt = milliseconds(frames.frames().last());
    }
    run.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
    run.peakRssMiB = usage.ru_maxrss / 1024.0;
    if (program.sound)
        run.firstSoundAt = firstSoundAt(*m_stage, m_recordingStart, recordedBefore);
    return run;
}

double SizeBench::memoryFloor() const
{
    const QByteArray command = QByteArray(MEMFILL_BIN) + ' ' + QByteArray::number(m_screen.width())
        + ' ' + QByteArray::number(m_screen.height());
    FILE *pipe = popen(command.constData(), "r");
    double ms = NaN;
    if (pipe && std::fscanf(pipe, "%lf", &ms) != 1)
        ms = NaN;
    if (pipe)
        pclose(pipe);
    return ms;
}

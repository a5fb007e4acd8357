#include "stage/stage.h"

#include "base/wait.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

// The sound server, reached on a socket in the runtime directory. Its only sink, unless the stage
// was asked for none, is a pipe sink timed by the system clock: it renders in real time from the
// moment it loads, silence included, so the recording's frame n was played n / rate seconds after
// its start. Without a sink, clients reach a server that has nowhere to play.
bool Stage::startSoundServer()
{
    const QString socket = m_dir.filePath(QStringLiteral("runtime/native"));
    QStringList arguments {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
        QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"),
        QStringLiteral("--high-priority=no"), QStringLiteral("--realtime=no"),
        QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket='%1'").arg(socket)};

    // Called only with a server set (start()); value() would throw rather than misread one.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (m_setup.sound.value() != SoundServer::PulseAudio)
        return startPipeWire();

    if (m_setup.soundSink) {
        if (!startRecorder())
            return false;
        arguments << QStringLiteral("-L")
                  << QStringLiteral("module-pipe-sink sink_name=record file='%1' format=s16le "
                                    "rate=%2 channels=%3 use_system_clock_for_timing=yes")
                         .arg(recorderFifo())
                         .arg(Recording::sampleRate)
                         .arg(Recording::channels);
    }

    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY")); // no X11 session bus, no X11 property publishing
    env.remove(QStringLiteral("PULSE_SERVER"));
    QProcess *server
        = startService(QStringLiteral("pulseaudio"), QStringLiteral("pulseaudio"), arguments, env);
    if (!server)
        return false;
    const bool ready = waitWhileRunning(
        [&] {
            return QFileInfo::exists(socket)
                && (!m_setup.soundSink || m_recordingStartedAt.load() >= 0);
        },
        server);
    return ready || fail(QStringLiteral("the sound server did not start"));
}

QString Stage::recorderFifo() const
{
    return m_dir.filePath(QStringLiteral("sink.fifo"));
}

// The pipe that the sink (or, with PipeWire, the recording client) writes into, and the thread
// that copies it into the recording.
bool Stage::startRecorder()
{
    const QString fifoPath = recorderFifo();
    const QByteArray fifoName = QFile::encodeName(fifoPath);
    if (::mkfifo(fifoName.constData(), 0600) != 0)
        return fail(QStringLiteral("cannot create %1").arg(fifoPath));
    // Read and write: opening never blocks and there is no end of file while the sink reopens.
    const int fifo = ::open(fifoName.constData(), O_RDWR | O_CLOEXEC);
    m_stopRecorder = ::eventfd(0, EFD_CLOEXEC);
    if (fifo < 0 || m_stopRecorder < 0)
        return fail(QStringLiteral("cannot open %1").arg(fifoPath));
    m_recorder = std::thread([this, fifo] { record(fifo); });
    return true;
}

// PipeWire's private configuration, state and runtime directories: nothing of a user's session,
// no user units.
QProcessEnvironment Stage::pipeWireEnvironment() const
{
    QProcessEnvironment env = Stage::environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    return env;
}

bool Stage::pactl(const QStringList &arguments, QByteArray *output)
{
    QProcess client;
    client.setProcessEnvironment(pipeWireEnvironment());
    client.start(QStringLiteral("pactl"), arguments);
    const bool done = client.waitForFinished(5000);
    if (!done)
        client.kill();
    client.waitForFinished();
    if (output)
        *output = client.readAllStandardOutput() + client.readAllStandardError();
    return done && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// PipeWire, its session manager and its PulseAudio server, as a desktop session starts them,
// with the stage's session bus. The sink is a null sink at the file's rate, made the default,
// and the recording is its monitor's, as a PulseAudio client records it, from the sink's start,
// silence included.
bool Stage::startPipeWire()
{
    for (const char *sub :
        {"config", "config/pipewire", "config/pipewire/pipewire.conf.d", "state", "data"}) {
        const QString path = m_dir.filePath(QString::fromLatin1(sub));
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            return fail(QStringLiteral("cannot create %1").arg(path));
    }
    // The graph runs at the smallest quantum a client asks for, up to a cap that PipeWire scales
    // down with its rate: 2048 frames at 48 kHz, as the program alone gets there, but 1024 at
    // 44.1 kHz. On a virtual machine with a busy host its real-time threads are stalled beyond
    // such a 23 ms cycle now and then, losing or delaying a quantum of the sound; with the cap
    // raised, both rates run at 2048, as the recorder asks.
    QStringList configuration {QStringLiteral("default.clock.max-quantum = 4096")};
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): as in startSoundServer()
    if (m_setup.sound.value() == SoundServer::PipeWireAt44100)
        configuration << QStringLiteral("default.clock.allowed-rates = [ 44100 48000 ]");
    for (int i = 0; i < configuration.size(); ++i) {
        QFile file(
            m_dir.filePath(QStringLiteral("config/pipewire/pipewire.conf.d/stage-%1.conf").arg(i)));
        const QByteArray text
            = "context.properties = {\n    " + configuration.at(i).toLatin1() + "\n}\n";
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    }

    const QProcessEnvironment env = pipeWireEnvironment();
    QProcess *daemon
        = startService(QStringLiteral("pipewire"), QStringLiteral("pipewire"), {}, env);
    if (!daemon)
        return false;
    if (!waitWhileRunning(
            [&] { return QFileInfo::exists(m_dir.filePath(QStringLiteral("runtime/pipewire-0"))); },
            daemon))
        return fail(QStringLiteral("pipewire did not start"));
    QProcess *manager
        = startService(QStringLiteral("wireplumber"), QStringLiteral("wireplumber"), {}, env);
    QProcess *pulse = manager
        ? startService(QStringLiteral("pipewire-pulse"), QStringLiteral("pipewire-pulse"), {}, env)
        : nullptr;
    if (!pulse)
        return false;
    if (!waitWhileRunning([&] { return pactl({QStringLiteral("info")}); }, pulse))
        return fail(QStringLiteral("pipewire-pulse did not answer"));
    if (!m_setup.soundSink)
        return true;

    // The default sink is kept in the session manager's "default" metadata: until the manager
    // has published it, pipewire-pulse refuses to set one ("Not supported"), and it answers
    // clients well before a manager that is slow to start has done so.
    const auto published = [&] {
        QProcess metadata;
        metadata.setProcessEnvironment(env);
        metadata.start(
            QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default")});
        if (!metadata.waitForFinished(5000))
            metadata.kill();
        metadata.waitForFinished();
        return metadata.readAllStandardOutput().contains("Found \"default\" metadata");
    };
    if (!waitWhileRunning(published, manager))
        return fail(QStringLiteral("wireplumber did not publish the default metadata"));
    QByteArray said;
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                   QStringLiteral("sink_name=record"), QStringLiteral("format=s16le"),
                   QStringLiteral("rate=%1").arg(Recording::sampleRate),
                   QStringLiteral("channels=%1").arg(Recording::channels)},
            &said)
        || !pactl({QStringLiteral("set-default-sink"), QStringLiteral("record")}, &said))
        return fail(QStringLiteral("pipewire-pulse refused the null sink: ")
            + QString::fromLocal8Bit(said));

    if (!startRecorder())
        return false;
    QProcess *parec = startService(QStringLiteral("parec"), QStringLiteral("parec"),
        {QStringLiteral("--device=record.monitor"), QStringLiteral("--raw"),
            QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=%1").arg(Recording::sampleRate),
            QStringLiteral("--channels=%1").arg(Recording::channels),
            // 50 ms puts the graph at 2048 frames (see above); 20 ms would put it at 512.
            QStringLiteral("--latency-msec=50")},
        env, recorderFifo());
    if (!parec)
        return false;
    return waitWhileRunning([&] { return m_recordingStartedAt.load() >= 0; }, parec)
        || fail(QStringLiteral("nothing arrived from the null sink's monitor"));
}

void Stage::record(int fifo)
{
    const QByteArray path = QFile::encodeName(recordingPath());
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pollfd fds[] = {{fifo, POLLIN, 0}, {m_stopRecorder, POLLIN, 0}};
    std::vector<char> buffer(1 << 16);
    qint64 bytes = 0;
    while (out >= 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(fifo, buffer.data(), buffer.size());
        if (n <= 0)
            continue;
        // A block's first frame plays as the sink renders it, and the block arrives then or
        // later (its sender or this thread busy, or, from a recording client, held until a
        // whole fragment is there): the earliest arrival for its place in the recording tells
        // best when the recording started.
        const qint64 arrivedAt = monotonicNow();
        const qint64 startedAt
            = arrivedAt - bytes / Recording::bytesPerFrame * 1000 / Recording::sampleRate;
        const qint64 earliest = m_recordingStartedAt.load();
        if (earliest < 0 || startedAt < earliest)
            m_recordingStartedAt.store(startedAt);
        bytes += n;
        {
            const std::lock_guard<std::mutex> lock(m_arrivalsLock);
            m_arrivals.append({bytes / Recording::bytesPerFrame, arrivedAt});
        }
        if (::write(out, buffer.data(), size_t(n)) != n)
            break;
    }
    if (out >= 0)
        ::close(out);
    ::close(fifo);
}

qint64 Stage::recordingArrivalOf(qint64 frame) const
{
    const std::lock_guard<std::mutex> lock(m_arrivalsLock);
    const auto *const block = std::upper_bound(m_arrivals.cbegin(), m_arrivals.cend(), frame,
        [](qint64 f, const QPair<qint64, qint64> &b) { return f < b.first; });
    return block == m_arrivals.cend() ? -1 : block->second;
}

QString Stage::recordingPath() const
{
    return m_dir.filePath(QStringLiteral("recording.raw"));
}

QByteArray Stage::recording() const
{
    QFile file(recordingPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

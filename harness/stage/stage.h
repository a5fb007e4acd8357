#ifndef STAGE_H
#define STAGE_H

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include "base/clock.h"
#include "base/launcher.h"
#include "desktops/desktops.h"
#include "records/recording.h"
#include "stage/setup.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A private desktop for running a program as a user would: a virtual X server on a display it
// picks itself, optionally an EWMH window manager and a sound server whose only sink records
// what is played. Everything lives in a temporary directory and is stopped, by process id, when
// the stage is destroyed; also when its owner is killed: each process the stage starts dies with
// the owner (PR_SET_PDEATHSIG), and a keeper process, which outlives the owner, then kills every
// process left whose environment names the stage (REDPULSE_STAGE), their children included. Times
// are milliseconds on the monotonic clock (base/clock.h), the one QElapsedTimer uses, so they
// compare across processes.
class Stage : public Launcher
{
public:
    explicit Stage(const StageSetup &setup = StageSetup());
    ~Stage() override;
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // Starts the X server, then the window manager and the sound server if asked, and waits
    // until each is ready. On failure returns false and errorString() says why.
    virtual bool start();
    bool isStarted() const { return m_started; }
    QString errorString() const { return m_error; }

    const StageSetup &setup() const { return m_setup; }
    QSize screenSize() const { return m_setup.screenSize(); }
    QString display() const { return m_display; } // ":N"
    QString directory() const { return m_dir.path(); }
    // Leaves the directory (logs, recording, whatever clients wrote there) for inspection.
    void keepDirectory();

    // The environment for the program and for clients on this desktop: the caller's, less
    // anything naming another display, platform, scaling, session or sound server, plus this
    // desktop's display, a private runtime directory and home, and this stage's sound server
    // (or, without one, a sound server address that does not exist).
    virtual QProcessEnvironment environment() const;

    // Starts `program` on this desktop with environment() plus `extra`. The stage owns the
    // process and stops it on destruction; stdout and stderr stay readable from the QProcess
    // unless `channels` forwards them. It runs in a directory of its own in directory(), allowed
    // core files up to the hard limit, so that a crash leaves its core there where the kernel's
    // core_pattern is a file name.
    QProcess *launch(const QString &program, const QStringList &arguments = {},
        const QProcessEnvironment &extra = QProcessEnvironment(),
        QProcess::ProcessChannelMode channels = QProcess::SeparateChannels);
    QProcess *launchOnDesktop(const QString &program, const QStringList &arguments) override
    {
        return launch(program, arguments);
    }
    // The core file that a crash of a launched `process` left, or empty.
    QString coreFile(const QProcess *process) const;
    // For a failure message: where that core is, or why there is none.
    QString crashReport(const QProcess *process) const;
    // When launch() started `process`: just before it was forked.
    qint64 launchedAt(const QProcess *process) const { return m_launched.value(process, -1); }

    // The sound sink's recording, raw interleaved frames in the format above, from the moment the
    // sink was loaded; and when its first frame was played (-1 without a sound server), by the
    // block that arrived earliest for its place in it.
    QString recordingPath() const;
    QByteArray recording() const;
    // The same as a value, with when it started.
    Recording recorded() const { return {samples(recording()), recordingStartedAt()}; }
    qint64 recordingStartedAt() const { return m_recordingStartedAt.load(); }
    // When the block holding recording frame `frame` was read from the sink (-1 if none was):
    // nothing in it can have been played later than that.
    qint64 recordingArrivalOf(qint64 frame) const;

    // The addresses of the stage's own buses, or empty without them.
    QString sessionBusAddress() const { return m_sessionBus; }
    QString systemBusAddress() const { return m_systemBus; }

    // What the window manager calls itself on the root window (_NET_SUPPORTING_WM_CHECK's
    // _NET_WM_NAME), once started.
    QString windowManagerName() const;

    // Asks the window titled `title` of the program `pid` to close as the desktop's user does: the
    // window manager's way on X11 (its probe finds the program's window), on Wayland with the
    // compositor's close request, which must ask that window alone. When it was asked, or -1 with
    // errorString() saying why.
    virtual qint64 closeWindow(const QString &title, qint64 pid);
    // How closeWindows() and windows() name a window of `pid` titled `title` on this stage:
    // "X11|Wayland|XWayland window 'TITLE' of pid PID".
    virtual QString windowName(const QString &title, qint64 pid) const;

    // The variable that every process started on this stage, and its children, have in their
    // environment, set to directory().
    static constexpr const char *markerVariable = "REDPULSE_STAGE";

    // The process id of a service the stage started ("xvfb", the window manager's program,
    // "pulseaudio", "pipewire", "wireplumber", "pipewire-pulse", "parec", "session-bus",
    // "system-bus"), or -1:
    // for tests that make one of them fail under the program.
    qint64 servicePid(const QString &name) const;

protected:
    void markStarted(bool started) { m_started = started; }
    // Records why the stage failed, keeps its directory, and returns false.
    bool fail(const QString &message);
    // Starts a service of the desktop, its standard error going to NAME.log in directory(), its
    // standard output to `outputFile` where given, else readable from the process.
    QProcess *startService(const QString &name, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &env,
        const QString &outputFile = QString());

private:
    // The caller's environment with this stage's marker.
    QProcessEnvironment markedEnvironment() const;
    bool startKeeper();
    bool startBus(bool system);
    bool startX();
    bool startSoundServer();
    bool startPipeWire();
    bool startRecorder();
    QString recorderFifo() const;
    bool pactl(const QStringList &arguments, QByteArray *output = nullptr);
    QProcessEnvironment pipeWireEnvironment() const;
    void stop(QProcess *process);
    void record(int fifo);

    StageSetup m_setup;
    bool m_started = false;
    // The private buses it runs: those its desktop and its sound server need.
    bool m_sessionBusWanted = false;
    bool m_systemBusWanted = false;
    QTemporaryDir m_dir;
    QString m_display;
    QString m_sessionBus;
    QString m_systemBus;
    QString m_error;
    // What the window manager reaches of the stage, and the window manager.
    class Host;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<WindowManager> m_windowManager;
    QList<QProcess *> m_services; // in start order
    QHash<QString, const QProcess *> m_serviceNames;
    QList<QProcess *> m_launchedProcesses;
    QHash<const QProcess *, qint64> m_launched;
    std::thread m_recorder;
    int m_stopRecorder = -1;
    int m_keeper = -1; // the keeper's input: it acts once this is closed, by us or by our end
    std::atomic<qint64> m_recordingStartedAt {-1};
    mutable std::mutex m_arrivalsLock;
    QVector<QPair<qint64, qint64>> m_arrivals; // each block's end, in frames, and when it was read
};

#endif // STAGE_H

#ifndef STAGE_RUN_H
#define STAGE_RUN_H

// One run of a program on a stage, as every desktop suite runs it: launched by the stage, its
// times relative to that launch, waited for until it ends or is aborted as hung (with SIGABRT, so
// that its core shows where it waited), and what it left: its status and output streams. The
// checks of these are in checks/runend.h, which takes its result().
#include "bounds.h"
#include "records/runresult.h"
#include "stage/stage.h"
#include "stage/waylandstage.h"

#include <QtTest>

#include <csignal>
#include <sys/types.h>

class ProgramRun
{
public:
    ProgramRun(Stage &stage, const QString &program, const QStringList &arguments = {},
        const QProcessEnvironment &extra = QProcessEnvironment())
        : m_stage(stage)
        , m_process(stage.launch(program, arguments, extra))
        , m_launchedAt(stage.launchedAt(m_process))
    {
        // Through a context of its own: the stage may stop the program after the run is gone.
        QObject::connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
            &m_context, [this] { m_endedAt = monotonicNow(); });
    }
    ~ProgramRun() = default;
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    QProcess *process() const { return m_process; }
    bool started() const { return m_process->state() == QProcess::Running; }
    QString errorString() const { return m_process->errorString(); }
    qint64 pid() const { return m_pid; }
    // Just before the program was forked, on the stage's clock.
    qint64 launchedAt() const { return m_launchedAt; }
    // When its parent saw it end, or -1.
    qint64 endedAt() const { return m_endedAt; }
    bool ended() const { return m_endedAt >= 0; }
    qint64 took() const { return m_endedAt - m_launchedAt; }
    qint64 elapsed() const { return monotonicNow() - m_launchedAt; }

    // Waits until `offset` ms after launch, handling events meanwhile.
    bool waitUntil(qint64 offset) const
    {
        const qint64 at = m_launchedAt + offset;
        return QTest::qWaitFor([at] { return monotonicNow() >= at; }, int(offset + 5000));
    }

    // Waits for the end until `bound` ms after launch. A program still running then is aborted
    // for its core: false, and hangReport() says where the core is.
    bool waitForEnd(qint64 bound = Bounds::hung)
    {
        const qint64 deadline = m_launchedAt + bound;
        // Either way the answer is ended(), below.
        (void)QTest::qWaitFor(
            [&] { return ended() || monotonicNow() >= deadline; }, int(bound + 5000));
        if (ended())
            return true;
        ::kill(pid_t(m_pid), SIGABRT);
        m_process->waitForFinished(10000);
        m_hangReport = QStringLiteral("still running %1 ms after launch; aborted it: %2")
                           .arg(monotonicNow() - m_launchedAt)
                           .arg(m_stage.crashReport(m_process));
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
        return false;
    }
    QString hangReport() const { return m_hangReport; }

    QString status() const
    {
        return QStringLiteral("%1 %2")
            .arg(m_process->exitStatus() == QProcess::NormalExit ? "status" : "signal")
            .arg(m_process->exitCode());
    }

    // Its standard output and error, read once it has ended.
    QByteArray output() const
    {
        m_output += m_process->readAllStandardOutput();
        return m_output;
    }
    QByteArray errors() const
    {
        m_errors += m_process->readAllStandardError();
        return m_errors;
    }

    bool exitedNormally() const { return m_process->exitStatus() == QProcess::NormalExit; }
    // Its exit status, or the signal that ended it.
    int exitCode() const { return m_process->exitCode(); }
    // For a failure message: where a crash's core is, or why there is none.
    QString crashReport() const { return m_stage.crashReport(m_process); }

    // What it left, as a value for the checks (checks/runend.h): read once it has ended.
    RunResult result() const
    {
        RunResult result;
        result.exitedNormally = exitedNormally();
        result.exitCode = exitCode();
        result.launchedAt = m_launchedAt;
        result.endedAt = m_endedAt;
        result.output = output();
        result.errors = errors();
        if (!result.exitedNormally)
            result.crashReport = crashReport();
        return result;
    }

private:
    QObject m_context;
    Stage &m_stage;
    QProcess *m_process;
    qint64 m_pid = m_process->processId();
    qint64 m_launchedAt;
    qint64 m_endedAt = -1;
    QString m_hangReport;
    mutable QByteArray m_output;
    mutable QByteArray m_errors;
};

// Closes the program's window as the desktop's user does (Stage::closeWindow()): when it was
// asked, or -1 with the test failed.
inline qint64 closeAsItsUser(Stage &stage, const ProgramRun &run)
{
    const qint64 at = stage.closeWindow(QStringLiteral("redpulse"), run.pid());
    if (at < 0)
        QTest::qFail(qPrintable(stage.errorString()), __FILE__, __LINE__);
    return at;
}

// Waits until the compositor reports a window of the program covering its output, while the
// program runs, for at most 10 s; `reported` gets what it reported, or why not.
inline bool waitForCover(WaylandStage &stage, const ProgramRun &run, QString *reported)
{
    return QTest::qWaitFor(
               [&] { return run.ended() || stage.coversOutput(run.pid(), reported); }, 10000)
        && !run.ended();
}

#endif // STAGE_RUN_H

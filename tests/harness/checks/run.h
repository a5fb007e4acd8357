#ifndef RUN_H
#define RUN_H

// One run of a program on a stage, as every desktop suite times and judges it: launched by the
// stage, its times relative to that launch, waited for until it ends or is aborted as hung (with
// SIGABRT, so that its core shows where it waited), and the checks of its end, exit status and
// output streams.
#include "bounds.h"
#include "checks/desktopchecks.h"
#include "checks/soundmatch.h"
#include "stage/stage.h"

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
            &m_context, [this] { m_endedAt = Stage::now(); });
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
    qint64 elapsed() const { return Stage::now() - m_launchedAt; }

    // Waits until `offset` ms after launch, handling events meanwhile.
    bool waitUntil(qint64 offset) const
    {
        const qint64 at = m_launchedAt + offset;
        return QTest::qWaitFor([at] { return Stage::now() >= at; }, int(offset + 5000));
    }

    // Waits for the end until `bound` ms after launch. A program still running then is aborted
    // for its core: false, and hangReport() says where the core is.
    bool waitForEnd(qint64 bound = Bounds::hung)
    {
        const qint64 deadline = m_launchedAt + bound;
        // Either way the answer is ended(), below.
        (void)QTest::qWaitFor(
            [&] { return ended() || Stage::now() >= deadline; }, int(bound + 5000));
        if (ended())
            return true;
        ::kill(pid_t(m_pid), SIGABRT);
        m_process->waitForFinished(10000);
        m_hangReport = QStringLiteral("still running %1 ms after launch; aborted it: %2")
                           .arg(Stage::now() - m_launchedAt)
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
    QByteArray output()
    {
        m_output += m_process->readAllStandardOutput();
        return m_output;
    }
    QByteArray errors()
    {
        m_errors += m_process->readAllStandardError();
        return m_errors;
    }

    // It ended by itself with `code`; a signal is reported with its core and what it said.
    void checkExit(int code = 0, const QString &note = QString())
    {
        QVERIFY2(m_process->exitStatus() == QProcess::NormalExit,
            qPrintable(
                QStringLiteral("ended by signal %1 after %2 ms%3; %4; it said: %5")
                    .arg(m_process->exitCode())
                    .arg(took())
                    .arg(note, m_stage.crashReport(m_process), QString::fromLocal8Bit(errors()))));
        QCOMPARE(m_process->exitCode(), code);
    }

    // Killed by `signal`'s default action (Qt reports the signal as the exit code).
    void checkKilledBy(int signal)
    {
        QCOMPARE(m_process->exitStatus(), QProcess::CrashExit);
        QCOMPARE(m_process->exitCode(), signal);
    }

    // Nothing on standard output, and on standard error nothing but lines starting with
    // `toolkit` (the toolkit's platform layer talking), or nothing at all without it.
    void checkOutput(const QByteArray &toolkit = QByteArray())
    {
        const QByteArray out = output();
        QVERIFY2(out.isEmpty(), out.constData());
        for (const QByteArray &line : errors().trimmed().split('\n')) {
            QVERIFY2(line.isEmpty() || (!toolkit.isEmpty() && line.startsWith(toolkit)),
                line.constData());
        }
    }

    // It ended at most `latest` ms after `since` (a close or a signal).
    void checkEndedSoonAfter(qint64 since, qint64 latest = Bounds::closeLatest) const
    {
        qInfo("ended %lld ms after the close or signal", m_endedAt - since);
        QVERIFY2(m_endedAt - since <= latest,
            qPrintable(QStringLiteral("ended %1 ms after the close or signal, more than %2")
                           .arg(m_endedAt - since)
                           .arg(latest)));
    }

    // It ended `earliest` to `latest` ms after launch.
    void checkEndFromLaunch(qint64 earliest, qint64 latest) const
    {
        QVERIFY2(took() >= earliest && took() <= latest,
            qPrintable(QStringLiteral("ended %1 ms after launch, not %2 to %3")
                           .arg(took())
                           .arg(earliest)
                           .arg(latest)));
    }

    // Its screenshots, on its clock: see ::checkFrames().
    void checkFrames(const QStringList &watched, const FrameChecks &checks,
        FrameSummary *summary = nullptr) const
    {
        ::checkFrames(watched, m_launchedAt, m_endedAt, checks, summary);
    }

    // Its sound in the stage's recording: see ::checkSound().
    void checkSound(
        qint64 firstFrameAt, Match match = Match::Exact, SoundCheck *found = nullptr) const
    {
        ::checkSound(m_stage, m_launchedAt, firstFrameAt, m_endedAt, match, found);
    }

private:
    QObject m_context;
    Stage &m_stage;
    QProcess *m_process;
    qint64 m_pid = m_process->processId();
    qint64 m_launchedAt;
    qint64 m_endedAt = -1;
    QString m_hangReport;
    QByteArray m_output;
    QByteArray m_errors;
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

#endif // RUN_H

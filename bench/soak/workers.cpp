/*
 * Starts the worker processes and turns the JSON lines they print into a report. The constructor
 * launches them, but their output is handled once exec() runs the event loop: each whole line goes
 * to the .jsonl file and into the report, while a timer shows progress every second. When no
 * worker is left running the loop quits, and exec() writes the summary and returns 1 if the report
 * counts as faulted.
 */
#include "workers.h"

#include "stage/stage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

namespace {

// Each worker dies with the soak, however it ends; its stage's keeper then ends the stage.
class WorkerProcess : public QProcess
{
protected:
    // Runs in the child between fork and exec; the setting survives the exec, so it holds for the
    // worker program.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

} // namespace

Workers::Workers(int rows, const QStringList &workerArguments, int workers, const QString &out,
    const QString &command)
    : m_out(out)
    , m_report(command)
    , m_started(monotonicNow())
    , m_stamp(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")))
{
    QDir().mkpath(out);
    m_lines.setFileName(QStringLiteral("%1/soak-%2.jsonl").arg(out, m_stamp));
    if (!m_lines.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "soak: cannot write %s\n", qPrintable(m_lines.fileName()));
    // Each worker takes every `workers`th row; more workers than rows share them.
    for (int w = 0; w < workers; ++w) {
        // With 5 rows and 2 workers, worker 0 takes rows 0, 2, 4 and worker 1 takes 1, 3.
        QStringList mine;
        for (int r = w % rows; r < rows; r += qMax(workers, 1))
            mine.append(QString::number(r));
        // How many workers hold this one's rows: with 2 rows and 5 workers, 3 for row 0 (workers
        // 0, 2, 4) and 2 for row 1.
        const int sharing = (workers - 1 - w % rows) / rows + 1;
        auto *worker = new WorkerProcess;
        worker->setParent(this);
        worker->setStandardErrorFile(QStringLiteral("%1/worker-%2.log").arg(out).arg(w));
        connect(worker, &QProcess::readyReadStandardOutput, this, [this, worker] { read(worker); });
        connect(
            worker, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
                if (std::all_of(m_workers.begin(), m_workers.end(),
                        [](QProcess *p) { return p->state() == QProcess::NotRunning; }))
                    QCoreApplication::quit();
            });
        m_workers.append(worker);
        worker->start(QCoreApplication::applicationFilePath(),
            workerArguments
                + QStringList {QStringLiteral("--worker"), mine.join(QLatin1Char(',')),
                    QStringLiteral("--worker-index"), QString::number(w),
                    QStringLiteral("--worker-share"), QString::number(sharing)});
    }
    connect(&m_ticker, &QTimer::timeout, this, [this] { m_report.progress(seconds()); });
    m_ticker.start(1000);
}

int Workers::seconds() const
{
    return int((monotonicNow() - m_started) / 1000);
}

int Workers::exec()
{
    QCoreApplication::exec();
    // Takes lines still buffered when the loop quit, so the summary counts them.
    for (QProcess *worker : qAsConst(m_workers))
        read(worker);
    m_report.progress(seconds());
    std::fputc('\n', stderr);
    const QString text = m_report.summary(seconds());
    QFile file(QStringLiteral("%1/soak-%2.md").arg(m_out, m_stamp));
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
    std::fputs(qPrintable(text), stdout);
    m_report.printKept(file.fileName(), m_lines.fileName());
    return m_report.faulted() ? 1 : 0;
}

void Workers::read(QProcess *worker)
{
    // A partial line stays buffered until its rest arrives, so no object is parsed in halves.
    while (worker->canReadLine()) {
        const QByteArray line = worker->readLine();
        if (m_lines.isOpen())
            m_lines.write(line);
        m_report.add(QJsonDocument::fromJson(line).object());
    }
}

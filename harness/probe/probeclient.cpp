/*
 * Runs the probe program on a desktop as a child process and turns the text it prints into values.
 * The one-shot calls go through command(), which blocks until the probe exits, and build their
 * result from the fields it returns, where empty fields mean failure. FrameCount and Watch launch
 * in their constructors and return at once, so the probe runs beside the program being watched.
 * Their results are filled in only by a waitForEnd() that returns true. A Watch holds a
 * FrameCount, so it runs two probe processes.
 */
#include "probe/probeclient.h"

#include "base/lines.h"
#include "bounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

namespace {

// Empty when PROBE_BIN was not defined at build time; callers test for that before launching.
QString probeBinary()
{
#ifdef PROBE_BIN
    return QStringLiteral(PROBE_BIN);
#else
    return QString();
#endif
}

// Runs the probe once to its end: its line's fields, or none (with a warning) when it failed.
Fields command(Launcher &desktop, const QStringList &arguments)
{
    if (probeBinary().isEmpty()) {
        qWarning("probe %s: built without the probe", qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    QProcess *process = desktop.launchOnDesktop(probeBinary(), arguments);
    // The state is tested first because waitForFinished() is also false for a process that has
    // already ended, and a quick probe would be reported as one that did not finish.
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(30000)) {
        qWarning("probe %s did not finish", qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        qWarning("probe %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
            process->readAllStandardError().constData());
        return {};
    }
    return Fields(QString::fromLocal8Bit(process->readAllStandardOutput()));
}

Probe::State stateOf(const Fields &said)
{
    Probe::State state;
    state.answered = !said.isEmpty();
    state.at = said.number(QStringLiteral("at"));
    // Any answer but "yes" counts as no window. The probe then leaves out geometry, focus and
    // pointer, so focusIn and pointerIn are false for a missing window too.
    state.window = said.text(QStringLiteral("window")) == QLatin1String("yes");
    state.geometry = said.text(QStringLiteral("geometry"));
    state.focusIn = said.text(QStringLiteral("focus")) == QLatin1String("in");
    state.pointerIn = said.text(QStringLiteral("pointer")) == QLatin1String("in");
    state.cursor = said.text(QStringLiteral("cursor"));
    return state;
}

} // namespace

Probe::State Probe::state(Launcher &desktop)
{
    return stateOf(command(desktop, {QStringLiteral("state")}));
}

// The probe does the waiting, but command() gives it 30 s at most; after that the state is
// unanswered.
Probe::State Probe::waitForWindow(Launcher &desktop)
{
    return stateOf(command(desktop, {QStringLiteral("wait")}));
}

bool Probe::key(Launcher &desktop, const QString &keysym)
{
    return !command(desktop, {QStringLiteral("key"), keysym}).isEmpty();
}

qint64 Probe::pressKeys(Launcher &desktop, const QString &keys)
{
    // "key at=MS"
    const qint64 at = command(desktop, {QStringLiteral("key"), keys}).number(QStringLiteral("at"));
    // Zero is folded into -1 as well, so callers have a single failure value to test.
    return at > 0 ? at : -1;
}

bool Probe::click(Launcher &desktop, int button)
{
    return !command(desktop, {QStringLiteral("click"), QString::number(button)}).isEmpty();
}

bool Probe::shot(Launcher &desktop, const QString &file)
{
    return !command(desktop, {QStringLiteral("shot"), file}).isEmpty();
}

Probe::State Probe::iconify(Launcher &desktop, bool iconify)
{
    return stateOf(
        command(desktop, {iconify ? QStringLiteral("iconify") : QStringLiteral("restore")}));
}

qint64 Probe::closeRequest(Launcher &desktop, QString *error)
{
    // "close at=MS"
    const Fields said = command(desktop, {QStringLiteral("close-request")});
    const qint64 at = said.number(QStringLiteral("at"));
    // `error` is written only on failure and must not be null.
    if (at <= 0)
        *error = QStringLiteral("the probe's close-request failed");
    return at > 0 ? at : -1;
}

Probe::FrameCount::FrameCount(Launcher &desktop, bool window)
{
    QStringList arguments {QStringLiteral("frames")};
    if (window)
        arguments << QStringLiteral("--window");
    if (!probeBinary().isEmpty())
        m_process = desktop.launchOnDesktop(probeBinary(), arguments);
}

bool Probe::FrameCount::waitForEnd(int timeout)
{
    if (!m_process)
        return false;
    // waitForFinished() is false for a process that has ended already.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(timeout)) {
        // kill() only asks for the end; the second wait lets the process be gone before returning.
        m_process->kill();
        m_process->waitForFinished();
        return false;
    }
    // "frames count=... first=... last=... gaps=..."
    const Fields counted(QString::fromLocal8Bit(m_process->readAllStandardOutput()));
    // "gaps=16,17,40" gives three entries. Skipping empty parts keeps an empty list from becoming
    // a single gap of 0.
    m_gaps.count = int(counted.number(QStringLiteral("count"), 0));
    m_gaps.first = counted.number(QStringLiteral("first"));
    for (const QString &gap :
        counted.text(QStringLiteral("gaps")).split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_gaps.gaps.append(gap.toLongLong());
    return true;
}

Probe::Watch::Watch(Launcher &desktop, const QString &directory, bool window)
    : m_frames(desktop, window)
{
    // mkpath() also succeeds for a directory that exists. On either failure m_shots stays null, so
    // isStarted() is false.
    if (probeBinary().isEmpty() || !QDir().mkpath(directory))
        return;
    QStringList arguments {QStringLiteral("watch")};
    if (window)
        arguments << QStringLiteral("--window");
    arguments << directory << QString::number(Bounds::shotInterval)
              << QString::number(Bounds::denseAfter);
    m_shots = desktop.launchOnDesktop(probeBinary(), arguments);
}

bool Probe::Watch::waitForEnd()
{
    if (!isStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    if (m_shots->state() != QProcess::NotRunning && !m_shots->waitForFinished(10000))
        return false;
    // Both processes share one limit of 10 s: if the screenshots took 7200 ms to end, the counter
    // gets 2800. The floor of 1 matters because a negative timeout would make waitForFinished()
    // wait without limit.
    if (!m_frames.waitForEnd(int(qMax<qint64>(1, 10000 - waited.elapsed()))))
        return false;
    m_lines = QString::fromLocal8Bit(m_shots->readAllStandardOutput())
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : qAsConst(m_lines)) {
        const Fields said(line);
        // Only the first "appeared" line sets the time; a later one is ignored.
        if (said.word() == QLatin1String("appeared") && m_appearedAt < 0)
            m_appearedAt = said.number(QStringLiteral("at"));
        if (said.word() != QLatin1String("shot"))
            continue;
        Shot shot;
        shot.from = said.number(QStringLiteral("from"));
        shot.to = said.number(QStringLiteral("to"));
        shot.file = said.text(QStringLiteral("file"));
        // The field's presence counts here, not its value. Where it is absent, pointerIn being
        // false says nothing about the pointer.
        shot.stated = said.has(QStringLiteral("window"));
        shot.geometry = said.text(QStringLiteral("geometry"));
        shot.pointerIn = said.text(QStringLiteral("pointer")) == QLatin1String("in");
        shot.cursor = said.text(QStringLiteral("cursor"));
        shot.line = line;
        m_shotList.append(shot);
    }
    return true;
}

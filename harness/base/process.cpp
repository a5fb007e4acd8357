#include "base/process.h"

#include "base/files.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

TiedProcess::TiedProcess(bool cores)
    : m_owner(::getpid())
    , m_cores(cores)
{ }

void TiedProcess::setupChildProcess()
{
    // In the child, before exec: only async-signal-safe calls. An owner that died before the
    // signal was set up has left us to another parent already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != m_owner)
        ::_exit(127);
    // A crash is rare and seldom comes twice: keep what it leaves (shells start with no cores
    // allowed), as far as the hard limit lets.
    rlimit limit {};
    if (m_cores && ::getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
}

QString whereIs(qint64 pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    const auto read = [&](const QString &name) {
        return QString::fromLocal8Bit(readFile(proc + name)).trimmed();
    };
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const QString stat = read(QStringLiteral("stat"));
    const int close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
        return QStringLiteral("%1 gone").arg(pid);
    const QString name
        = stat.mid(stat.indexOf(QLatin1Char('(')) + 1, close - stat.indexOf(QLatin1Char('(')) - 1);
    QString where = QStringLiteral("%1 %2 %3 in %4")
                        .arg(name)
                        .arg(pid)
                        .arg(stat.mid(close + 2, 1), read(QStringLiteral("wchan")));
    const QStringList children = read(QStringLiteral("task/%1/children").arg(pid))
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &child : children)
        where += QStringLiteral("; ") + whereIs(child.toLongLong());
    return where;
}

QByteArray runToEnd(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, QString *error, const QString &directory, int timeout)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    if (!process.waitForFinished(timeout) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("%1 %2 failed: %3 %4")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                         QString::fromLocal8Bit(process.readAllStandardError()));
        return QByteArray();
    }
    QByteArray out = process.readAllStandardOutput();
    if (out.isNull())
        out = QByteArray("");
    return out;
}

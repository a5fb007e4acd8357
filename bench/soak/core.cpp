/*
 * Has gdb print eight frames a thread from a core and boils them down to one line each, such as
 * `thread 2 "name": poll main`. The full output goes to a file first, then two expressions pick
 * out thread headers and frames. Each failure comes back as text in place of the frames.
 */
#include "core.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

QString coreFrames(const QString &program, const QString &core)
{
    if (core.isEmpty())
        return QStringLiteral("no core");
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"),
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-iex"),
            QStringLiteral("set debuginfod enabled off"), QStringLiteral("-ex"),
            QStringLiteral("thread apply all bt 8"), program, core});
    if (!gdb.waitForStarted())
        return QStringLiteral("no gdb here to read %1").arg(core);
    // Two minutes at most. A gdb that overruns is killed and waited for, and what it had printed
    // by then is still kept and parsed.
    if (!gdb.waitForFinished(120000)) {
        gdb.kill();
        gdb.waitForFinished();
    }
    const QByteArray text = gdb.readAllStandardOutput();
    QFile kept(core + QStringLiteral(".gdb.txt"));
    if (kept.open(QIODevice::WriteOnly))
        kept.write(text);
    // "Thread 2 (Thread 0x7f.. (LWP 12) "name"):", then "#0  0x7f.. in FUNCTION(ARGS) () from
    // LIBRARY" or "#0  FUNCTION (ARGS) at FILE": each thread's functions, without their arguments.
    const QRegularExpression thread(QStringLiteral("^Thread (\\d+) .*?(?:\"([^\"]*)\")?\\)?:$"));
    const QRegularExpression frame(QStringLiteral("^#\\d+\\s+(?:0x[0-9a-f]+ in )?(.+?) \\("));
    QStringList threads;
    for (const QString &line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch header = thread.match(line);
        if (header.hasMatch()) {
            threads.append(QStringLiteral("thread %1%2:")
                               .arg(header.captured(1),
                                   header.captured(2).isEmpty()
                                       ? QString()
                                       : QStringLiteral(" \"%1\"").arg(header.captured(2))));
        }
        const QRegularExpressionMatch called = frame.match(line);
        // gdb can print a frame while loading the core, before any thread header. It belongs to no
        // line yet, and last() needs a non-empty list.
        if (called.hasMatch() && !threads.isEmpty()) {
            QString function = called.captured(1);
            // `f(int)` becomes `f`. A name that opens with a parenthesis, as `(anonymous
            // namespace)::f` does, gives 0 and is kept whole.
            const int arguments = function.indexOf(QLatin1Char('('));
            threads.last()
                += QLatin1Char(' ') + (arguments > 0 ? function.left(arguments) : function);
        }
    }
    return threads.isEmpty() ? QStringLiteral("gdb read nothing from %1").arg(core)
                             : threads.join(QLatin1Char('\n'));
}

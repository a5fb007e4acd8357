#ifndef PROCESS_H
#define PROCESS_H

#include <QProcess>

#include <sys/types.h>

// A process that is killed when the process that started it dies, however that dies; with
// `cores`, allowed core files up to the hard limit, so that a crash leaves its core in its working
// directory where the kernel's core_pattern is a file name.
class TiedProcess : public QProcess
{
public:
    explicit TiedProcess(bool cores = false);

protected:
    void setupChildProcess() override;

private:
    pid_t m_owner;
    bool m_cores;
};

// Where process `pid` and its children are, for a failure's report: each one's name, state and
// the kernel function it waits in ("Xvfb 123 S in do_select; xkbcomp 124 D in folio_wait_bit").
QString whereIs(qint64 pid);

// Runs a short helper to its end with `env`, in `directory` where given: its standard output (an
// empty array, not a null one, for none), or a null array with `error` saying why.
QByteArray runToEnd(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &env, QString *error, const QString &directory = QString(),
    int timeout = 10000);

#endif // PROCESS_H

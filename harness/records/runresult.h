#ifndef RUNRESULT_H
#define RUNRESULT_H

// What a run of a program left, once it ended: how, when, what it wrote, and for a crash where its
// core is. A value: the checks judge it without the process.
#include <QByteArray>
#include <QString>

struct RunResult
{
    bool exitedNormally = false;
    int exitCode = -1; // its exit status, or the signal that ended it
    qint64 launchedAt = -1; // just before it was forked, on the monotonic clock
    qint64 endedAt = -1; // when its parent saw it end, or -1
    QByteArray output;
    QByteArray errors;
    QString crashReport; // where a crash's core is, or why there is none; empty for an exit

    qint64 took() const { return endedAt - launchedAt; }
};

#endif // RUNRESULT_H

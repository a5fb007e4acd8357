#ifndef RUNEND_H
#define RUNEND_H

// The checks of a run's end (records/runresult.h): its exit status, its output streams and when it
// ended. They judge what they are given, and start nothing.
#include "bounds.h"
#include "records/runresult.h"

#include <QtTest>

// It ended by itself with `code`; a signal is reported with its core and what it said.
inline void checkExit(const RunResult &run, int code = 0, const QString &note = QString())
{
    QVERIFY2(run.exitedNormally,
        qPrintable(QStringLiteral("ended by signal %1 after %2 ms%3; %4; it said: %5")
                       .arg(run.exitCode)
                       .arg(run.took())
                       .arg(note, run.crashReport, QString::fromLocal8Bit(run.errors))));
    QCOMPARE(run.exitCode, code);
}

// Killed by `signal`'s default action (Qt reports the signal as the exit code).
inline void checkKilledBy(const RunResult &run, int signal)
{
    QVERIFY(!run.exitedNormally);
    QCOMPARE(run.exitCode, signal);
}

// Nothing on standard output, and on standard error nothing but lines starting with `toolkit`
// (the toolkit's platform layer talking), or nothing at all without it.
inline void checkOutput(const RunResult &run, const QByteArray &toolkit = QByteArray())
{
    const QByteArray out = run.output;
    QVERIFY2(out.isEmpty(), out.constData());
    for (const QByteArray &line : run.errors.trimmed().split('\n')) {
        QVERIFY2(
            line.isEmpty() || (!toolkit.isEmpty() && line.startsWith(toolkit)), line.constData());
    }
}

// It ended at most `latest` ms after `since` (a close or a signal).
inline void checkEndedSoonAfter(
    const RunResult &run, qint64 since, qint64 latest = Bounds::closeLatest)
{
    qInfo("ended %lld ms after the close or signal", run.endedAt - since);
    QVERIFY2(run.endedAt - since <= latest,
        qPrintable(QStringLiteral("ended %1 ms after the close or signal, more than %2")
                       .arg(run.endedAt - since)
                       .arg(latest)));
}

// It ended `earliest` to `latest` ms after launch.
inline void checkEndFromLaunch(const RunResult &run, qint64 earliest, qint64 latest)
{
    QVERIFY2(run.took() >= earliest && run.took() <= latest,
        qPrintable(QStringLiteral("ended %1 ms after launch, not %2 to %3")
                       .arg(run.took())
                       .arg(earliest)
                       .arg(latest)));
}

#endif // RUNEND_H

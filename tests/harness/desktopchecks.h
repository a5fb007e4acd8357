#ifndef DESKTOPCHECKS_H
#define DESKTOPCHECKS_H

// What the desktop suites share: talking to the probe on a stage, and judging the frames' phases.
// PROBE_BIN names the probe.
#include "stage.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

// A probe line "word key=value ..." as its fields; the word is under "".
inline QHash<QString, QString> fields(const QString &line)
{
    QHash<QString, QString> result;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const int equals = words.at(i).indexOf(QLatin1Char('='));
        if (i == 0)
            result.insert(QString(), words.at(i));
        else if (equals > 0)
            result.insert(words.at(i).left(equals), words.at(i).mid(equals + 1));
    }
    return result;
}

// Runs the probe once on the stage; its line's fields, or none when it failed.
inline QHash<QString, QString> probe(Stage &stage, const QStringList &arguments)
{
    QProcess *process = stage.launch(QStringLiteral(PROBE_BIN), arguments);
    if (!process->waitForFinished(30000)) {
        qWarning("probe %s did not finish", qPrintable(arguments.join(QLatin1Char(' '))));
        return {};
    }
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        qWarning("probe %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
            process->readAllStandardError().constData());
        return {};
    }
    return fields(QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed());
}

// Keeps a failed case's screenshots, recording and logs.
class KeepOnFailure
{
public:
    explicit KeepOnFailure(Stage &stage)
        : m_stage(stage)
    { }
    ~KeepOnFailure()
    {
        if (QTest::currentTestFailed())
            m_stage.keepDirectory();
    }
    KeepOnFailure(const KeepOnFailure &) = delete;
    KeepOnFailure &operator=(const KeepOnFailure &) = delete;

private:
    Stage &m_stage;
};

// The shortest arc of the pulse's period (values in 0..399) that holds `share` of `values`.
inline qint64 circularSpread(QList<qint64> values, double share = 1.0)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const int count = qMax(1, int(std::ceil(share * n)));
    qint64 shortest = 400;
    for (int i = 0; i < n; ++i) {
        const int last = i + count - 1;
        const qint64 end = last < n ? values.at(last) : values.at(last - n) + 400;
        shortest = qMin(shortest, end - values.at(i));
    }
    return shortest;
}

#endif // DESKTOPCHECKS_H

#ifndef SOAK_REPORT_H
#define SOAK_REPORT_H

// The soak's output from its runs' lines: the running count on standard error, each crash, hang
// and stage that did not start as it comes, and the summary's tables in Markdown.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

class Report
{
public:
    // `command`: the soak's, as the summary gives it.
    explicit Report(const QString &command);

    // A run's line, or a stage's that did not start: counted, and a fault said at once.
    void add(const QJsonObject &result);
    // One line, written over the last.
    void progress(int seconds) const;
    QString summary(int seconds) const;
    // Where the summary and the lines are, and the stages kept.
    void printKept(const QString &summaryFile, const QString &linesFile) const;
    // Whether a run crashed or hung.
    bool faulted() const { return !m_faults.isEmpty(); }

private:
    // What the lines said, for each row and build.
    struct Tally
    {
        int runs = 0;
        int untimed = 0; // ends at the limit with no frame or window seen to time them
        QMap<QString, int> outcomes; // clean, late, crash, hang, other, observed, no display
        QMap<QString, QMap<QString, int>> statuses; // of the other and the observed ends
        QMap<QString, QVector<qint64>> latencies; // by kind
        QMap<QString, QMap<QString, int>> byEnd; // kind and phase: outcome counts
    };

    QString m_command;
    QMap<QString, Tally> m_tallies; // by "ROW\tBUILD"
    QList<QJsonObject> m_faults; // crashes and hangs
    QMap<QString, int> m_totals;
    int m_stageFailures = 0;
};

#endif // SOAK_REPORT_H

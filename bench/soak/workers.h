#ifndef SOAK_WORKERS_H
#define SOAK_WORKERS_H

// The soak's workers, each this program again with the same options and a share of the rows:
// started, their lines gathered and kept, the report made of them.
#include "soakreport.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProcess;

class Workers : public QObject
{
public:
    // `rows`: how many rows were chosen, which the workers share.
    Workers(int rows, const QStringList &workerArguments, int workers, const QString &out,
        const QString &command);
    // Until every worker has ended: the soak's exit status.
    int exec();

private:
    void read(QProcess *worker);
    int seconds() const;

    QString m_out;
    QList<QProcess *> m_workers;
    Report m_report;
    qint64 m_started;
    QString m_stamp;
    QFile m_lines; // every run's line, for a closer look than the summary's
    QTimer m_ticker;
};

#endif // SOAK_WORKERS_H

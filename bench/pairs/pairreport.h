#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

// The bench's output: a line for each run as it ends, and the tables of every size's figures as
// text, Markdown, CSV and the chart's data.
#include "pairjudge.h"

#include <QString>
#include <QVector>

void printRecordingOffset(const QString &size, double offset);
void printRun(const QString &size, const Figures &run);
// A run that did not give every figure, `why`, and the log that may say more.
void printMissing(const QString &program, const QString &why, const QString &log);

QString textTable(const QVector<SizeResult> &sizes);
// Writes table.txt (`text`), table.md, runs.csv, summary.csv and chart.dat into `out`: false,
// having said which, when one cannot be written.
bool writeResults(const QString &out, const QString &text, const QVector<SizeResult> &sizes);

#endif // BENCH_REPORT_H

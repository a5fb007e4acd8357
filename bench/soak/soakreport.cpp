/*
 * Folds the runs' JSON lines into tallies by row and build, and writes them out as a progress line
 * and a Markdown summary. Only add() changes the counts; progress(), summary() and printKept()
 * read what it has gathered, so they can be called at any point. Crashes and hangs are also kept
 * as whole lines, because the summary and the closing list need their details again.
 */
#include "soakreport.h"

#include "soakrows.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

// "median / p99 / max"
QString spread(QVector<qint64> values)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    // The values came in by copy, so sorting leaves the tally's own order alone. For an even count
    // the median is the upper of the middle two: of 4 values, index 2.
    std::sort(values.begin(), values.end());
    const int n = values.size();
    // The rank is rounded up, then made an index: 150 values give 149 and so index 148, the second
    // largest. Below 100 values it is the maximum itself.
    const int p99 = qMin(n - 1, int(std::ceil(0.99 * n)) - 1);
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.at(n / 2))
        .arg(values.at(p99))
        .arg(values.last());
}

} // namespace

Report::Report(const QString &command)
    : m_command(command)
{ }

void Report::add(const QJsonObject &result)
{
    const QString outcome = result.value("outcome").toString();
    // A stage that did not start is not a run: it gets its own counter and must return before the
    // tallies, or it would add a run to its row.
    if (outcome == QLatin1String("stage")) {
        ++m_stageFailures;
        std::fprintf(stderr, "\nsoak: %s: no stage: %s\n",
            qPrintable(result.value("row").toString()),
            qPrintable(result.value("note").toString()));
        return;
    }
    // summary() splits this key at the tab again to get the row and the build, so neither may
    // contain one. The first line for a pair creates its tally.
    Tally &tally = m_tallies[result.value("row").toString() + QLatin1Char('\t')
        + result.value("build").toString()];
    const QString kind = result.value("kind").toString(QStringLiteral("none"));
    ++tally.runs;
    ++tally.outcomes[outcome];
    ++m_totals[outcome];
    // The run count shares the map with the outcomes, so no outcome may be called "runs".
    ++m_totals[QStringLiteral("runs")];
    // resultLine() writes "planned" only for a close or a kill, so a line without it was meant to
    // reach its limit. A close that came too late is filed apart from those done, as "close sound
    // (ended first)".
    const QString planned = result.value("planned").toString(QStringLiteral("limit"));
    const QString missed = result.value("missed").toString();
    ++tally.byEnd[missed.isEmpty() ? planned : QStringLiteral("%1 (%2)").arg(planned, missed)]
                 [outcome];
    if (outcome == QLatin1String("other") || outcome == QLatin1String("observed"))
        ++tally.statuses[outcome][kind + QLatin1Char(' ') + result.value("status").toString()];
    // An end at the limit timed only from launch has no frame or window to measure from. Its
    // latency would include the program's start, so it is counted as untimed and kept out of the
    // spreads.
    const bool timed
        = kind != QLatin1String("limit") || result.value("limitFrom") != QLatin1String("launch");
    if (!timed)
        ++tally.untimed;
    // Hung runs carry a latency of -1 as a placeholder, and crashes did not end in the ordinary
    // way. Neither may reach the medians.
    if (timed
        && (outcome == QLatin1String("clean") || outcome == QLatin1String("late")
            || outcome == QLatin1String("observed")))
        tally.latencies[kind].append(qint64(result.value("latency").toDouble()));
    if (outcome == QLatin1String("crash") || outcome == QLatin1String("hang")) {
        m_faults.append(result);
        // The leading newline leaves the progress line standing, since that one ends without a
        // newline of its own.
        std::fprintf(stderr, "\nsoak: %s (%s build, %s, ended by %s): %s %s; kept %s\n%s\n",
            qPrintable(result.value("row").toString()),
            qPrintable(result.value("build").toString()), qPrintable(planned), qPrintable(kind),
            qPrintable(outcome), qPrintable(result.value("status").toString()),
            qPrintable(result.value("core").toString()),
            qPrintable(result.value("frames").toString()));
    }
}

void Report::progress(int seconds) const
{
    const auto count = [&](const char *name) { return m_totals.value(QLatin1String(name)); };
    // The carriage return writes over the previous line, and the trailing spaces cover what is
    // left of it if it was a little longer. Outcomes not seen yet count as 0.
    std::fprintf(stderr,
        "\rsoak: %d:%02d %d runs: %d clean, %d late, %d crashed, %d hung, %d other, %d "
        "observed, %d no display; %d stage failures   ",
        seconds / 60, seconds % 60, count("runs"), count("clean"), count("late"), count("crash"),
        count("hang"), count("other"), count("observed"), count("no display"), m_stageFailures);
}

QString Report::summary(int seconds) const
{
    QString text;
    QTextStream out(&text);
    QFile release(QStringLiteral("/etc/os-release"));
    QString system;
    // If the file cannot be opened or has no quoted PRETTY_NAME, the system's name is simply left
    // empty in the heading.
    if (release.open(QIODevice::ReadOnly)) {
        const QRegularExpression pretty(QStringLiteral("PRETTY_NAME=\"([^\"]*)\""));
        system = pretty.match(QString::fromLocal8Bit(release.readAll())).captured(1);
    }
    out << "# Soak of " << QDateTime::currentDateTimeUtc().toString(Qt::ISODate) << "\n\n"
        << system << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " cores, Qt " << qVersion()
        << "; the short build's limit " << shortBuild.limit << " ms; `" << m_command << "`; "
        << seconds << " s, " << m_stageFailures << " stages that did not start.\n\n"
        << "Clean: status 0 at the limit or on a close, 1 when the X server was killed, ending "
           "within `Bounds::teardown` of the close or kill, or of the limit: on X11 counted from "
           "the first frame that reached the screen (the probe's DAMAGE count), on Wayland from "
           "the first screenshot showing the window (then a frame gap more, "
           "`Bounds::unseenFrameGap`). End latency in ms: from the close, the kill or that limit "
           "to the exit as the parent saw it (median / p99 / max; at the limit it can be below "
           "zero, as the clock starts before its first frame reaches the screen and before the "
           "window is seen). A close or kill planned "
           "for a run that had already ended counts as an end at the limit (\"ended first\"). "
           "No display: the X server or compositor killed before the toolkit reached it, which "
           "then aborts "
           "(SIGABRT, status 134), its own handling of no display.\n\n"
        << "| Row | Build | Runs | Clean | Late | Crashed | Hung | Other | Compositor killed | "
           "No display | At the limit | Closed | Server killed |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('\t'));
        const Tally &t = it.value();
        const auto n = [&](const char *name) { return t.outcomes.value(QLatin1String(name)); };
        // "3 (x-server-killed status 0: 2, limit status 1: 1)"
        const auto counted = [&](const char *name) {
            // Only "other" and "observed" have statuses recorded by add(); with none, just the
            // count is printed.
            QStringList statuses;
            const QMap<QString, int> seen = t.statuses.value(QLatin1String(name));
            for (auto s = seen.cbegin(); s != seen.cend(); ++s)
                statuses << QStringLiteral("%1: %2").arg(s.key()).arg(s.value());
            return QString::number(n(name))
                + (statuses.isEmpty() ? QString()
                                      : QStringLiteral(" (%1)").arg(statuses.join(", ")));
        };
        // The order must follow the header row above. The latency columns go by how a run ended,
        // not by its plan, so a close that came too late counts under the limit. The judge names a
        // server kill by the kind of display, and both names share the last column.
        out << "| " << key.at(0) << " | " << key.at(1) << " | " << t.runs << " | " << n("clean")
            << " | " << n("late") << " | " << n("crash") << " | " << n("hang") << " | "
            << counted("other") << " | " << counted("observed") << " | " << n("no display") << " | "
            << spread(t.latencies.value("limit"))
            << (t.untimed ? QStringLiteral(" (%1 untimed)").arg(t.untimed) : QString()) << " | "
            << spread(t.latencies.value("close")) << " | "
            << spread(t.latencies.value("x-server-killed") + t.latencies.value("compositor-killed"))
            << " |\n";
    }
    out << "\n## By end\n\n| Row | Build | End | Runs | Outcomes |\n|---|---|---|---|---|\n";
    for (auto it = m_tallies.cbegin(); it != m_tallies.cend(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('\t'));
        // Here the runs are grouped by their plan instead, with every outcome listed by name. That
        // includes "not started", which has no column in the first table.
        for (auto end = it->byEnd.cbegin(); end != it->byEnd.cend(); ++end) {
            QStringList outcomes;
            int runs = 0;
            for (auto o = end->cbegin(); o != end->cend(); ++o) {
                outcomes << QStringLiteral("%1 %2").arg(o.value()).arg(o.key());
                runs += o.value();
            }
            out << "| " << key.at(0) << " | " << key.at(1) << " | " << end.key().trimmed() << " | "
                << runs << " | " << outcomes.join(", ") << " |\n";
        }
    }
    out << "\n## Crashes and hangs\n\n";
    if (m_faults.isEmpty())
        out << "None.\n";
    for (const QJsonObject &fault : m_faults) {
        // A run planned to reach its limit has no "acted", so -1 stands in for it. Newlines in the
        // note become bars to hold the list item on one line, while the frames are indented by two
        // spaces so that the code block stays inside the item.
        out << "- " << fault.value("row").toString() << ", " << fault.value("build").toString()
            << " build, " << fault.value("planned").toString(QStringLiteral("limit"))
            << ", ended by " << fault.value("kind").toString() << " (acted "
            << fault.value("acted").toInt(-1)
            << " ms after the clock started, as estimated): " << fault.value("outcome").toString()
            << ", " << fault.value("status").toString() << " after " << fault.value("took").toInt()
            << " ms; " << fault.value("core").toString()
            << "; it said: " << fault.value("note").toString().trimmed().replace('\n', " | ")
            << "\n\n  ```\n  " << fault.value("frames").toString().replace('\n', "\n  ")
            << "\n  ```\n";
    }
    return text;
}

void Report::printKept(const QString &summaryFile, const QString &linesFile) const
{
    std::fprintf(stderr, "soak: summary in %s, each run in %s\n", qPrintable(summaryFile),
        qPrintable(linesFile));
    // One line for each fault, so a stage directory is named again if a second run on it crashed
    // or hung.
    for (const QJsonObject &fault : m_faults)
        std::fprintf(stderr, "soak: kept %s\n", qPrintable(fault.value("stage").toString()));
}

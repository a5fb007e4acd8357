#include "tap/logreader.h"

#include "base/files.h"
#include "base/lines.h"

#include <QHash>

namespace {

QSize sizeOf(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
}

// The value of `key` in `line`: as the tap quotes one with spaces ("...", its quotes and
// backslashes escaped), or a word.
QString valueOf(const QString &line, const QString &key)
{
    const QString start = key + QLatin1Char('=');
    const int at = line.indexOf(QLatin1Char(' ') + start);
    if (at < 0)
        return {};
    int i = at + 1 + start.size();
    if (i >= line.size() || line.at(i) != QLatin1Char('"'))
        return line.mid(i).section(QLatin1Char(' '), 0, 0);
    QString value;
    for (++i; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('\\') && i + 1 < line.size()) {
            const QChar next = line.at(++i);
            value += next == QLatin1Char('n') ? QLatin1Char('\n') : next;
        } else if (line.at(i) == QLatin1Char('"')) {
            break;
        } else {
            value += line.at(i);
        }
    }
    return value;
}

// Every client the log tells of, in the order they connected, each connection its own.
QVector<Tap::Client> clients(const QString &file)
{
    QVector<Tap::Client> all;
    QHash<qint64, int> current; // a pid's connection that is still open
    const auto of = [&](qint64 pid) -> Tap::Client & {
        if (!current.contains(pid)) {
            current.insert(pid, all.size());
            all.append(Tap::Client());
            all.last().pid = pid;
        }
        return all[current.value(pid)];
    };
    const QStringList lines
        = QString::fromLocal8Bit(readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const Fields said(line);
        const qint64 pid = said.number(QStringLiteral("pid"));
        if (pid < 0)
            continue;
        const QString word = said.word();
        if (word == QLatin1String("client")) {
            current.remove(pid);
            of(pid).connectedAt = said.number(QStringLiteral("at"));
        } else if (word == QLatin1String("toplevel")) {
            of(pid).appId = said.text(QStringLiteral("app_id"));
            of(pid).title = said.text(QStringLiteral("title"));
        } else if (word == QLatin1String("frame")) {
            Tap::Frame frame;
            frame.n = int(said.number(QStringLiteral("n")));
            frame.at = said.number(QStringLiteral("at"));
            frame.paced = said.number(QStringLiteral("paced"));
            frame.size = sizeOf(said.text(QStringLiteral("size")));
            frame.scale = int(said.number(QStringLiteral("scale"), 1));
            frame.diameter = int(said.number(QStringLiteral("d")));
            frame.fault = FrameFaults::fromWord(said.text(QStringLiteral("fault")));
            frame.file = said.text(QStringLiteral("file"));
            frame.why = valueOf(line, QStringLiteral("why"));
            frame.line = line;
            of(pid).frames.append(frame);
        } else if (word == QLatin1String("output")) {
            of(pid).outputs.append({sizeOf(said.text(QStringLiteral("mode"))),
                int(said.number(QStringLiteral("scale"), 1))});
        } else if (word == QLatin1String("close")) {
            of(pid).closes.append(said.number(QStringLiteral("at")));
        } else if (word == QLatin1String("error") || word == QLatin1String("compositor-error")) {
            of(pid).errors.append(line);
        } else if (word == QLatin1String("unfollowed")) {
            of(pid).unfollowed.append(said.text(QStringLiteral("interface")));
        } else if (word == QLatin1String("hangup")) {
            Tap::Client &client = of(pid);
            client.hungUpAt = said.number(QStringLiteral("at"));
            client.hungUpBy = said.text(QStringLiteral("by"));
            current.remove(pid);
        }
    }
    return all;
}

} // namespace

Tap::Client Tap::read(const QString &file, qint64 pid)
{
    Client found;
    for (const Client &client : clients(file)) {
        if (client.pid == pid
            && (found.pid < 0 || !client.title.isEmpty() || found.title.isEmpty()))
            found = client;
    }
    return found;
}

qint64 Tap::withTitle(const QString &file, const QString &title)
{
    QVector<qint64> connected;
    qint64 last = -1, lastAt = -1;
    for (const Client &client : clients(file)) {
        if (client.title != title)
            continue;
        if (client.hungUpAt < 0 && !connected.contains(client.pid))
            connected.append(client.pid);
        else if (client.hungUpAt > lastAt) {
            lastAt = client.hungUpAt;
            last = client.pid;
        }
    }
    if (connected.size() == 1)
        return connected.first();
    return connected.isEmpty() ? last : -1;
}

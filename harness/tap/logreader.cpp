/*
 * Turns the tap's log back into one Client per connection. update() reads what the file has gained
 * since the last call and gives each complete line to take(), which files it by its first word
 * under the connection its pid has open. m_all keeps the connections in the order they appear, and
 * m_current maps a pid to the index of its open one. client() and withTitle() search only what has
 * been read, so update() must come first; the functions that take a file name do both.
 */
#include "tap/logreader.h"

#include "base/lines.h"

namespace {

// Reads 800x600 as a size. Text without exactly two parts gives an invalid QSize, and a part that
// is no number counts as 0.
QSize sizeOf(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts.at(0).toInt(), parts.at(1).toInt()) : QSize();
}

} // namespace

Tap::LogReader::LogReader(const QString &file)
    : m_file(file)
{ }

// Starts a connection if the pid has none open. The reference points into m_all, so it must not be
// kept across a call that may append.
Tap::Client &Tap::LogReader::of(qint64 pid)
{
    if (!m_current.contains(pid)) {
        // The size before the append is the index the new Client will have.
        m_current.insert(pid, m_all.size());
        m_all.append(Client());
        m_all.last().pid = pid;
    }
    return m_all[m_current.value(pid)];
}

void Tap::LogReader::update()
{
    // A file that cannot be opened yet is tried again at the next call.
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    m_partial += m_file.readAll();
    // Only text up to the last newline is used. If a read ends in half a line, that half stays in
    // m_partial until a later read brings the rest.
    const int end = m_partial.lastIndexOf('\n');
    if (end < 0)
        return;
    const QByteArray complete = m_partial.left(end);
    m_partial.remove(0, end + 1);
    for (const QByteArray &bytes : complete.split('\n')) {
        if (!bytes.isEmpty())
            take(QString::fromLocal8Bit(bytes));
    }
}

void Tap::LogReader::take(const QString &line)
{
    const Fields said(line);
    const qint64 pid = said.number(QStringLiteral("pid"));
    // A negative pid belongs to no client, and of() would otherwise make an entry for it.
    if (pid < 0)
        return;
    const QString word = said.word();
    if (word == QLatin1String("client")) {
        // A pid may connect more than once. Forgetting its index makes of() start a new Client,
        // while the earlier one stays in m_all.
        m_current.remove(pid);
        of(pid).connectedAt = said.number(QStringLiteral("at"));
    } else if (word == QLatin1String("toplevel")) {
        of(pid).appId = said.text(QStringLiteral("app_id"));
        of(pid).title = said.text(QStringLiteral("title"));
    } else if (word == QLatin1String("frame")) {
        Frame frame;
        frame.n = int(said.number(QStringLiteral("n")));
        frame.at = said.number(QStringLiteral("at"));
        frame.paced = said.number(QStringLiteral("paced"));
        frame.size = sizeOf(said.text(QStringLiteral("size")));
        frame.scale = int(said.number(QStringLiteral("scale"), 1));
        frame.diameter = int(said.number(QStringLiteral("d")));
        frame.fault = FrameFaults::fromWord(said.text(QStringLiteral("fault")));
        frame.file = said.text(QStringLiteral("file"));
        frame.why = said.text(QStringLiteral("why"));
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
        Client &client = of(pid);
        client.hungUpAt = said.number(QStringLiteral("at"));
        client.hungUpBy = said.text(QStringLiteral("by"));
        // Done last, as the connection is over: a later line with this pid starts another Client.
        m_current.remove(pid);
    }
}

// Of a pid's connections, takes the last that has a title, or the last of all if none has one:
// with titles "", "A" and "", the second is returned. An unknown pid gives a default Client.
Tap::Client Tap::LogReader::client(qint64 pid) const
{
    Client found;
    for (const Client &client : m_all) {
        if (client.pid == pid
            && (found.pid < 0 || !client.title.isEmpty() || found.title.isEmpty()))
            found = client;
    }
    return found;
}

// Gives the pid of the one client still connected with this title. If several pids are, the answer
// is ambiguous and -1; if none is, it is the one that hung up last, or -1 where there was none.
qint64 Tap::LogReader::withTitle(const QString &title) const
{
    QVector<qint64> connected;
    qint64 last = -1, lastAt = -1;
    for (const Client &client : m_all) {
        if (client.title != title)
            continue;
        // A further open connection of a pid already listed falls to the next branch, where its
        // negative time is not above lastAt, so it changes nothing.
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

// Reads the whole file on each call. Repeated queries cost less with a LogReader that is kept and
// updated.
Tap::Client Tap::read(const QString &file, qint64 pid)
{
    LogReader log(file);
    log.update();
    return log.client(pid);
}

qint64 Tap::withTitle(const QString &file, const QString &title)
{
    LogReader log(file);
    log.update();
    return log.withTitle(title);
}

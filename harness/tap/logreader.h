#ifndef TAP_LOGREADER_H
#define TAP_LOGREADER_H

// The Wayland tap's account of one client (records/tapaccount.h), read from its log (waylandtap.cpp
// says every line). The tap's lines are read here and nowhere else.
#include "records/tapaccount.h"

#include <QFile>
#include <QHash>
#include <QString>

namespace Tap {

// The tap's log read as it grows: each update() reads the lines written since the last, whole
// lines only, and keeps every client's account up to them.
class LogReader
{
public:
    explicit LogReader(const QString &file);
    void update();
    // As read() and withTitle() below, as far as the log has been read.
    Client client(qint64 pid) const;
    qint64 withTitle(const QString &title) const;

private:
    Client &of(qint64 pid);
    void take(const QString &line);

    QFile m_file;
    QByteArray m_partial; // a line not yet ended
    QVector<Client> m_all; // every connection, in the order they connected
    QHash<qint64, int> m_current; // a pid's connection that is still open
};

// The client of process `pid` (the last of its connections with a toplevel, or its last), from
// the tap's log `file`; none has pid -1.
Client read(const QString &file, qint64 pid);
// The pid of the client whose toplevel is titled `title`, by the log: the one still connected,
// or where none is, the one that hung up last (a close the compositor asked for may have ended it
// already); -1 where no client, or more than one still connected, has that title.
qint64 withTitle(const QString &file, const QString &title);

} // namespace Tap

#endif // TAP_LOGREADER_H

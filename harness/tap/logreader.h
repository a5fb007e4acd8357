#ifndef TAP_LOGREADER_H
#define TAP_LOGREADER_H

// The Wayland tap's account of one client (records/tapaccount.h), read from its log (waylandtap.cpp
// says every line). The tap's lines are read here and nowhere else.
#include "records/tapaccount.h"

#include <QString>

namespace Tap {

// The client of process `pid` (the last of its connections with a toplevel, or its last), from
// the tap's log `file`; none has pid -1.
Client read(const QString &file, qint64 pid);
// The pid of the client whose toplevel is titled `title`, by the log: the one still connected,
// or where none is, the one that hung up last (a close the compositor asked for may have ended it
// already); -1 where no client, or more than one still connected, has that title.
qint64 withTitle(const QString &file, const QString &title);

} // namespace Tap

#endif // TAP_LOGREADER_H

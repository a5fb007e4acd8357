#ifndef TAPACCOUNT_H
#define TAPACCOUNT_H

// The Wayland tap's account of one client: the frames it committed, each judged, when the
// compositor asked its window to close, and when it hung up. A value, read from the tap's log by
// tap/logreader.h.
#include "records/framefault.h"

#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Tap {

// One buffer a toplevel of the program committed.
struct Frame
{
    int n = 0;
    qint64 at = -1; // when the tap read the commit: the frame was painted before
    // When the done of the frame callback that paced it was sent to the client, or -1: the frame's
    // clock was read after it.
    qint64 paced = -1;
    QSize size; // in device pixels
    int scale = 1; // the buffer's
    int diameter = -1; // the true frame its pixels show for their size, or -1
    FrameFault fault = FrameFault::None; // what is wrong with it
    QString why;
    QString file; // where its picture was kept, for a fault
    QString line; // as the tap said it, for a failure's message

    bool isTrue() const { return fault == FrameFault::None && diameter >= 0; }
};

struct Client
{
    qint64 pid = -1;
    qint64 connectedAt = -1;
    QString appId;
    QString title;
    QVector<Frame> frames;
    // The outputs the compositor told it of: their current mode's size and their scale.
    QVector<QPair<QSize, int>> outputs;
    // When the compositor's requests to close the toplevel were read, before they were sent on.
    QVector<qint64> closes;
    qint64 hungUpAt = -1; // when it was gone, -1 while it is not
    QString hungUpBy; // client, compositor or tap
    QStringList errors; // malformed messages, the compositor's protocol errors
    QStringList unfollowed; // interfaces it has no tables for
};

} // namespace Tap

#endif // TAPACCOUNT_H

#ifndef PROBE_CLIENT_H
#define PROBE_CLIENT_H

// The X11 probe (probe.cpp) run on a desktop: each command as one call, and its watch of a run.
// Its lines are read here and nowhere else.
#include "base/launcher.h"
#include "records/shot.h"

#include <QString>
#include <QStringList>

class QProcess;

namespace Probe {

// The program's window, the focus, the pointer and its cursor, as the probe's "state" says them.
struct State
{
    bool answered = false; // the probe ran and said it
    qint64 at = -1;
    bool window = false; // the program's window is viewable
    QString geometry; // "X,Y,WxH"
    bool focusIn = false;
    bool pointerIn = false;
    QString cursor; // "blank", "visible:WxH", or "unknown"
};

// Its commands, each run to its end on `desktop` (see probe.cpp's usage): false, or an unanswered
// state, when it failed, with a warning saying how.
State state(Launcher &desktop);
State waitForWindow(Launcher &desktop);
bool key(Launcher &desktop, const QString &keysym);
// Presses and releases a key or a chord ("Alt_L+F4") as its user does: when, or -1.
qint64 pressKeys(Launcher &desktop, const QString &keys);
bool click(Launcher &desktop, int button);
bool shot(Launcher &desktop, const QString &file);
// Iconifies the program's window, or brings it back, and waits until the window manager has.
State iconify(Launcher &desktop, bool iconify = true);
// Asks the window manager to close the program's window, as a task bar does: when it was asked,
// or -1 with `error` saying why.
qint64 closeRequest(Launcher &desktop, QString *error);

// The frames that reach the screen counted, from the moment the program's window appears until
// it is gone.
class FrameCount
{
public:
    // `window`: the frames the program puts on its own window, not those reaching the screen.
    explicit FrameCount(Launcher &desktop, bool window = false);
    bool isStarted() const { return m_process; }
    // Waits until it ended, as it does once the window is gone (or the X server with it): false
    // after `timeout` ms, and then it is stopped.
    bool waitForEnd(int timeout = 10000);
    // Once ended: the frames' count and gaps, none where no frame reached the screen.
    const FrameGaps &gaps() const { return m_gaps; }

private:
    QProcess *m_process = nullptr;
    FrameGaps m_gaps;
};

// A run watched from the moment the program's window appears until it is gone: a screenshot into
// `directory` each Bounds::shotInterval ms (back to back from Bounds::denseAfter on, naming the
// last file again for an unchanged screen), and the frames that reach the screen counted. With
// `window`, of the program's own window and the frames it puts there: where a compositor shows
// its frames late (or on XWayland, whose root shows nothing), they are the program's own.
class Watch
{
public:
    Watch(Launcher &desktop, const QString &directory, bool window = false);
    bool isStarted() const { return m_shots && m_frames.isStarted(); }
    // Waits until both ended, as they do once the window is gone: false after 10 s.
    bool waitForEnd();
    // Once ended: when the window first appeared (-1: never), the screenshots in order, the
    // frames' gaps (empty when none reached the screen), and every line, for a failure's record.
    qint64 appearedAt() const { return m_appearedAt; }
    const QVector<Shot> &shots() const { return m_shotList; }
    const FrameGaps &gaps() const { return m_frames.gaps(); }
    const QStringList &lines() const { return m_lines; }

private:
    QProcess *m_shots = nullptr;
    FrameCount m_frames;
    qint64 m_appearedAt = -1;
    QVector<Shot> m_shotList;
    QStringList m_lines;
};

} // namespace Probe

#endif // PROBE_CLIENT_H

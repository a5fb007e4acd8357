#ifndef SHOT_H
#define SHOT_H

#include <QSize>
#include <QString>
#include <QVector>

// One screenshot of a run, as the X11 probe or a compositor took it: when its grab began and had
// read the screen (ms on the monotonic clock), its file, and, where the probe read it with the
// screenshot, the program's window and the pointer then.
struct Shot
{
    qint64 from = 0;
    qint64 to = 0;
    QString file;
    bool stated = false; // the window's state was read with it (a dense watch leaves it out)
    QString geometry; // the window's, "X,Y,WxH"
    bool pointerIn = false; // the pointer was over the window
    QString cursor; // the pointer's image: "blank", or "visible:WxH"
    QString line; // as its taker said it, for a failure's message

    qint64 at() const { return (from + to) / 2; }
};

// The geometry the X11 probe gives a window that covers a screen of `size` ("0,0,WxH").
inline QString fullScreenGeometry(const QSize &size)
{
    return QStringLiteral("0,0,%1x%2").arg(size.width()).arg(size.height());
}

// The frames that reached the screen, as the X11 probe's DAMAGE count saw them: how many, the
// first's time, and the longest gap between two in each second from it. Where a client cannot see
// that (a compositor's output), none.
struct FrameGaps
{
    int count = 0;
    qint64 first = -1;
    QVector<qint64> gaps;
};

#endif // SHOT_H

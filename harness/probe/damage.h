#ifndef PROBE_DAMAGE_H
#define PROBE_DAMAGE_H

// The frames that reach a drawable, counted from the X server's damage reports: every frame
// repaints the program's whole window, so each damages the drawable's centre once, however the
// toolkit splits its upload or a compositing manager composites it. The root window's centre is
// the screen's. The probe's frame count and the bench's are both this one.
#include <QVector>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <functional>
#include <utility>

class FrameDamage
{
public:
    // The monotonic clock, the one QElapsedTimer and so the stage read.
    using Clock = std::chrono::steady_clock;

    // Watches `drawable`, the root window when None, from the next event read on.
    explicit FrameDamage(Display *display, Drawable drawable = None)
        : m_display(display)
    {
        int error = 0;
        if (!XDamageQueryExtension(m_display, &m_event, &error))
            return;
        if (drawable == None)
            drawable = DefaultRootWindow(m_display);
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
        if (!XGetGeometry(m_display, drawable, &root, &x, &y, &width, &height, &border, &depth))
            return;
        m_centreX = int(width / 2);
        m_centreY = int(height / 2);
        m_damage = XDamageCreate(m_display, drawable, XDamageReportRawRectangles);
        XSync(m_display, False);
    }
    ~FrameDamage()
    {
        if (m_damage)
            XDamageDestroy(m_display, m_damage);
    }
    FrameDamage(const FrameDamage &) = delete;
    FrameDamage &operator=(const FrameDamage &) = delete;

    // False when the X server has no DAMAGE extension or the drawable is gone: nothing counts.
    bool isValid() const { return m_damage != 0; }

    // A first frame counts only once `test` says so (say, once the screen shows the program's
    // colours): damage before it is the desktop's.
    void setFirstFrameTest(std::function<bool()> test) { m_firstFrameTest = std::move(test); }

    // Reads every event queued: each damage to the centre is a frame, timed as it is read; any
    // other event goes to `other`.
    void read(const std::function<void(const XEvent &)> &other = nullptr)
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != m_event + XDamageNotify) {
                if (other)
                    other(event);
                continue;
            }
            const XRectangle &area = reinterpret_cast<XDamageNotifyEvent &>(event).area;
            if (!m_stopped && m_centreX >= area.x && m_centreY >= area.y
                && m_centreX < area.x + area.width && m_centreY < area.y + area.height)
                frame(Clock::now());
        }
    }

    // No frame counts after this (the window has left the screen) until reset().
    void stop() { m_stopped = true; }

    // Drops what the X server has sent so far, and counts from nothing again.
    void reset()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
        m_count = 0;
        m_first = m_last = Clock::time_point();
        m_gaps.clear();
        m_stopped = false;
    }

    int count() const { return m_count; }
    // The first and the last frame's times; meaningful once one has counted.
    Clock::time_point first() const { return m_first; }
    Clock::time_point last() const { return m_last; }
    // The longest time between two frames in each second from the first, in whole ms.
    const QVector<qint64> &gaps() const { return m_gaps; }

    // A time in whole ms, as the stage's clock gives it.
    static qint64 ms(Clock::time_point at)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    }

private:
    void frame(Clock::time_point at)
    {
        if (m_count == 0 && m_firstFrameTest && !m_firstFrameTest())
            return;
        if (m_count++ == 0) {
            m_first = at;
        } else {
            const int second = int((ms(at) - ms(m_first)) / 1000);
            if (m_gaps.size() <= second)
                m_gaps.resize(second + 1);
            m_gaps[second] = qMax(m_gaps.at(second), ms(at) - ms(m_last));
        }
        m_last = at;
    }

    Display *m_display;
    Damage m_damage = 0;
    int m_event = 0;
    int m_centreX = 0;
    int m_centreY = 0;
    std::function<bool()> m_firstFrameTest;
    bool m_stopped = false;
    int m_count = 0;
    Clock::time_point m_first;
    Clock::time_point m_last;
    QVector<qint64> m_gaps;
};

#endif // PROBE_DAMAGE_H

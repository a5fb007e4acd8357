#ifndef X11WINDOW_H
#define X11WINDOW_H

#include <QByteArray>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// A window's property `name` of `type` as its bytes (32-bit items as longs), or empty.
inline QByteArray windowProperty(Display *display, Window window, const char *name, Atom type)
{
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    QByteArray value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
            &actual, &format, &count, &after, &data)
            == Success
        && data)
        value = QByteArray(reinterpret_cast<const char *>(data),
            int(count * (format == 32 ? sizeof(long) : format / 8)));
    if (data)
        XFree(data);
    return value;
}

// The window a 32-bit property names, or None.
inline Window windowOf(const QByteArray &value)
{
    return value.size() == sizeof(long) ? Window(*reinterpret_cast<const long *>(value.constData()))
                                        : None;
}

// Whether a window manager is up on `display`: once it names its check window on the root
// (EWMH _NET_SUPPORTING_WM_CHECK). `name` gets what it calls itself there (_NET_WM_NAME).
inline bool windowManagerUp(Display *display, QString *name = nullptr)
{
    const Window check = windowOf(
        windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW));
    if (check != None && name)
        *name = QString::fromUtf8(windowProperty(
            display, check, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False)));
    return check != None;
}

// While it lives, X errors on the connections of this process are ignored instead of ending it
// (Xlib's default): a window listed a moment ago may be gone by the time it is asked about.
class IgnoreXErrors
{
public:
    IgnoreXErrors()
        : m_previous(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }))
    { }
    ~IgnoreXErrors() { XSetErrorHandler(m_previous); }
    IgnoreXErrors(const IgnoreXErrors &) = delete;
    IgnoreXErrors &operator=(const IgnoreXErrors &) = delete;

private:
    XErrorHandler m_previous;
};

// Asks `window` to close as a window manager's close does (ICCCM WM_DELETE_WINDOW).
inline void deleteWindow(Display *display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

#endif // X11WINDOW_H

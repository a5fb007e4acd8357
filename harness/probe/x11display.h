#ifndef X11DISPLAY_H
#define X11DISPLAY_H

#include "base/clock.h"

#include <QImage>
#include <QString>
#include <QVector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include "base/x11window.h"
#include "probe/damage.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

// The code of the last X error, for a request that failed to say why.
inline int &lastError()
{
    static int code = Success;
    return code;
}

// Windows come and go while we look; a vanished window is not an error here.
inline int ignoreErrors(Display * /*display*/, XErrorEvent *error)
{
    lastError() = error->error_code;
    return 0;
}

// The probe's connection to the X display of DISPLAY: the program's window, found by its WM_CLASS,
// what the window manager and the pointer make of it, and the input and requests a user sends.
class X11Display
{
public:
    explicit X11Display(const QByteArray &name)
        : m_name(name)
        , m_display(XOpenDisplay(nullptr))
    {
        if (!m_display) {
            std::fprintf(stderr, "probe: cannot open display '%s'\n", std::getenv("DISPLAY"));
            std::exit(2);
        }
        XSetErrorHandler(ignoreErrors);
        m_root = DefaultRootWindow(m_display);
        int event, error;
        m_fixes = XFixesQueryExtension(m_display, &event, &error);
    }
    ~X11Display() { XCloseDisplay(m_display); }
    X11Display(const X11Display &) = delete;
    X11Display &operator=(const X11Display &) = delete;

    Display *display() const { return m_display; }

    // The program's window, or None; `iconic` looks for it iconified instead of viewable.
    Window window(bool iconic = false) { return find(m_root, iconic); }

    bool viewable(Window window)
    {
        XWindowAttributes attributes;
        return window && XGetWindowAttributes(m_display, window, &attributes)
            && attributes.map_state == IsViewable;
    }

    QString state()
    {
        const Window found = window();
        QString line = QStringLiteral("window=%1").arg(found ? "yes" : "no");
        if (found) {
            XWindowAttributes attributes;
            Window child;
            int x = 0, y = 0;
            XGetWindowAttributes(m_display, found, &attributes);
            XTranslateCoordinates(m_display, found, m_root, 0, 0, &x, &y, &child);
            line += QStringLiteral(" geometry=%1,%2,%3x%4 focus=%5 pointer=%6")
                        .arg(x)
                        .arg(y)
                        .arg(attributes.width)
                        .arg(attributes.height)
                        .arg(contains(found, focus()) ? "in" : "out")
                        .arg(contains(found, underPointer()) ? "in" : "out");
        }
        return line + QStringLiteral(" cursor=") + cursor();
    }

    // "blank" when every pixel of the pointer's image is transparent, else "visible".
    QString cursor()
    {
        if (!m_fixes)
            return QStringLiteral("unknown");
        XFixesCursorImage *image = XFixesGetCursorImage(m_display);
        if (!image)
            return QStringLiteral("unknown");
        bool blank = true;
        for (int i = 0; i < image->width * image->height; ++i)
            blank = blank && (image->pixels[i] & 0xff000000) == 0;
        QString result = blank
            ? QStringLiteral("blank")
            : QStringLiteral("visible:%1x%2").arg(image->width).arg(image->height);
        XFree(image);
        return result;
    }

    // A key, or a chord of keys joined by '+' (Alt_L+F4): each pressed in turn, then released
    // in reverse, as fingers do.
    bool key(const QByteArray &name)
    {
        QVector<KeyCode> codes;
        for (const QByteArray &part : name.split('+')) {
            const KeySym symbol = XStringToKeysym(part.constData());
            const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
            if (!code)
                return false;
            codes.append(code);
        }
        for (const KeyCode code : codes)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        for (auto code = codes.crbegin(); code != codes.crend(); ++code)
            XTestFakeKeyEvent(m_display, *code, False, CurrentTime);
        XSync(m_display, False);
        return true;
    }

    void click(unsigned int button)
    {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XSync(m_display, False);
    }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
    }

    // What the window manager says of the window in WM_STATE: NormalState, IconicState,
    // WithdrawnState, or -1 when it says nothing.
    long wmState(Window window)
    {
        const Atom wmStateAtom = XInternAtom(m_display, "WM_STATE", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        long result = -1;
        if (XGetWindowProperty(m_display, window, wmStateAtom, 0, 2, False, wmStateAtom, &type,
                &format, &count, &after, &data)
                == Success
            && data && format == 32 && count >= 1)
            result = reinterpret_cast<long *>(data)[0];
        if (data)
            XFree(data);
        return result;
    }

    // As the minimise button of a window manager does it (ICCCM WM_CHANGE_STATE).
    void iconify(Window window)
    {
        sendToRoot(window, XInternAtom(m_display, "WM_CHANGE_STATE", False), IconicState);
    }

    // As a task bar does it (EWMH _NET_ACTIVE_WINDOW from a pager: source 2).
    void restore(Window window)
    {
        sendToRoot(window, XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 2);
    }

    void close(Window window) { deleteWindow(m_display, window); }

    // As a task bar's close button does it (EWMH _NET_CLOSE_WINDOW from a pager: source 2).
    void requestClose(Window window)
    {
        sendToRoot(window, XInternAtom(m_display, "_NET_CLOSE_WINDOW", False), CurrentTime, 2);
    }

    // Counts the frames that reach the screen (FrameDamage) while `window` is viewable, from the
    // first damage after it is; with `own`, the frames the program puts on its window itself,
    // before any compositing manager shows them.
    bool countFrames(
        Window window, bool own, int *count, qint64 *first, qint64 *last, QVector<qint64> *gaps)
    {
        FrameDamage frames(m_display, own ? window : None);
        if (!frames.isValid())
            return false;
        while (viewable(window)) {
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 20);
            frames.read();
        }
        *count = frames.count();
        if (*count > 0) {
            *first = FrameDamage::ms(frames.first());
            *last = FrameDamage::ms(frames.last());
        }
        *gaps = frames.gaps();
        return true;
    }

    // The window's own contents, as XGetImage reads them from it: on a compositing desktop, from
    // the pixmap it is redirected to, which holds the program's latest frame whether or not the
    // compositing manager has shown it yet. `from` and `to` are when the request was sent and
    // when its pixels had been read. Null where the window is gone, or its pixels are not 32-bit
    // RGB; `why` says which.
    QImage grabWindow(Window window, qint64 *from, qint64 *to, QString *why)
    {
        XWindowAttributes attributes;
        *from = *to = monotonicNow();
        if (!XGetWindowAttributes(m_display, window, &attributes)) {
            *why = QStringLiteral("no window");
            return QImage();
        }
        // The toolkit, once it has a screen, puts its own handler in ours' place.
        const XErrorHandler toolkit = XSetErrorHandler(ignoreErrors);
        *from = monotonicNow();
        lastError() = Success;
        XImage *pixels = XGetImage(m_display, window, 0, 0, unsigned(attributes.width),
            unsigned(attributes.height), AllPlanes, ZPixmap);
        *to = monotonicNow();
        XSetErrorHandler(toolkit);
        if (!pixels) {
            char error[80] = {};
            XGetErrorText(m_display, lastError(), error, sizeof error);
            *why = QStringLiteral("no image of %1x%2 at depth %3: %4")
                       .arg(attributes.width)
                       .arg(attributes.height)
                       .arg(attributes.depth)
                       .arg(QString::fromLocal8Bit(error));
            return QImage();
        }
        QImage image;
        if (pixels->bits_per_pixel == 32 && pixels->red_mask == 0xff0000
            && pixels->green_mask == 0xff00 && pixels->blue_mask == 0xff) {
            image = QImage(reinterpret_cast<const uchar *>(pixels->data), pixels->width,
                pixels->height, pixels->bytes_per_line, QImage::Format_RGB32)
                        .copy();
        } else {
            *why = QStringLiteral("%1 bits a pixel, depth %2")
                       .arg(pixels->bits_per_pixel)
                       .arg(pixels->depth);
        }
        XDestroyImage(pixels);
        return image;
    }

private:
    void sendToRoot(Window window, Atom type, long first, long second = CurrentTime)
    {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        XSendEvent(
            m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }

    Window find(Window parent, bool iconic)
    {
        Window root, up, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, parent, &root, &up, &children, &count))
            return None;
        Window found = None;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint = {nullptr, nullptr};
            if (XGetClassHint(m_display, children[i], &hint)) {
                if ((m_name.compare(hint.res_name, Qt::CaseInsensitive) == 0
                        || m_name.compare(hint.res_class, Qt::CaseInsensitive) == 0)
                    && (iconic ? wmState(children[i]) == IconicState && !viewable(children[i])
                               : viewable(children[i])))
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (!found)
                found = find(children[i], iconic);
        }
        if (children)
            XFree(children);
        return found;
    }

    Window focus()
    {
        Window focused;
        int revert;
        XGetInputFocus(m_display, &focused, &revert);
        return focused;
    }

    // The deepest window under the pointer.
    Window underPointer()
    {
        Window current = m_root, root, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        while (XQueryPointer(m_display, current, &root, &child, &rx, &ry, &wx, &wy, &mask)
            && child != None)
            current = child;
        return current;
    }

    // Whether `inner` is `outer` or lies inside it.
    bool contains(Window outer, Window inner)
    {
        while (inner != None && inner != PointerRoot && inner != m_root) {
            if (inner == outer)
                return true;
            Window root, parent, *children = nullptr;
            unsigned int count;
            if (!XQueryTree(m_display, inner, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            inner = parent;
        }
        return false;
    }

    QByteArray m_name;
    Display *m_display = nullptr;
    Window m_root = None;
    bool m_fixes = false;
};

#endif // X11DISPLAY_H

// Looks at and acts on an X desktop from outside the program under test: screenshots, the
// pointer's cursor image, the program's window, keys, clicks and closing through the window
// system. Every line it prints is "word key=value ...", times in ms on the monotonic clock.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "stage/x11window.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The defaults named in this text are written out again in main (20000 for wait, 100 for watch,
// 5000 for iconify and restore), so a change to one needs the other. The 30 seconds that watch and
// frames wait for the window are only in main.
const char usage[] = R"(usage: probe [--name NAME] COMMAND [ARGUMENT...]
The program's window is the viewable window whose WM_CLASS names NAME (default redpulse).
  state                   one line on the window, the focus, the pointer and its cursor
  wait [TIMEOUT_MS]       wait until the window is viewable (default 20000), then as state
  shot FILE               save a screenshot of the whole screen
  watch DIR [INTERVAL_MS [DENSE_AFTER_MS [DENSE_INTERVAL_MS]]]
                          wait for the window, then until it is gone take a screenshot into
                          DIR every INTERVAL_MS (default 100), one line per screenshot; from
                          DENSE_AFTER_MS after the window appeared on, every DENSE_INTERVAL_MS
                          (default 0: back to back), without the window's state, and naming the
                          last file again for a screen that did not change
  key KEYSYM...           press and release each key (X keysym names: Escape, q, space, Return)
  click BUTTON...         press and release each mouse button where the pointer is
  move X Y                move the pointer
  close                   ask the window to close (WM_DELETE_WINDOW), as a window manager does
  close-request           ask the window manager to close the window (_NET_CLOSE_WINDOW), as a
                          task bar does; the manager then asks the window
  frames                  wait for the window, then until it is gone count the frames that
                          reach the screen: damage to the screen's centre (DAMAGE extension);
                          gaps: the longest time between two of them in each second from the
                          first
  iconify [TIMEOUT_MS]    ask the window manager to iconify the window (WM_CHANGE_STATE) and wait
                          until it is (default 5000)
  restore [TIMEOUT_MS]    ask the window manager to bring the iconified window back
                          (_NET_ACTIVE_WINDOW) and wait until it is viewable or gone
                          (default 5000)
)";

// A timer that has just been started holds the current reading of its clock, so its reference is
// the present time. Stage::now() reads the clock in the same way, which makes the times printed
// here comparable with the stage's.
qint64 now()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// Windows come and go while we look; a vanished window is not an error here.
int ignoreErrors(Display * /*display*/, XErrorEvent * /*error*/)
{
    // Xlib ignores this value. What matters is that the handler returns: the default one ends the
    // process, while with this one the failed call reports failure to its caller.
    return 0;
}

// Holds one connection to the X server for the life of the process. Nothing about the program's
// window is cached: each look searches the window tree afresh, and a Window handed out may be gone
// by the next call.
class Desktop
{
public:
    explicit Desktop(const QByteArray &name)
        : m_name(name)
        , m_display(XOpenDisplay(nullptr))
    {
        // Leaving here means no other method, nor the destructor, ever meets a null m_display.
        if (!m_display) {
            std::fprintf(stderr, "probe: cannot open display '%s'\n", std::getenv("DISPLAY"));
            std::exit(2);
        }
        // The handler belongs to the whole process, not to this connection. It has to be in place
        // before the first look at other programs' windows, any of which can vanish between two
        // requests.
        XSetErrorHandler(ignoreErrors);
        m_root = DefaultRootWindow(m_display);
        int event, error;
        m_fixes = XFixesQueryExtension(m_display, &event, &error);
    }
    ~Desktop() { XCloseDisplay(m_display); }
    // A copy would close the same connection a second time.
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    Display *display() const { return m_display; }

    // The program's window, or None; `iconic` looks for it iconified instead of viewable.
    Window window(bool iconic = false) { return find(m_root, iconic); }

    // False for None, for a window that no longer exists and for one that is mapped inside an
    // unmapped parent. The last case matters under a window manager that hides a window by
    // unmapping the frame around it.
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
            // The attributes give a position relative to the parent, which may be the manager's
            // frame. Translating the window's own corner gives the place on the screen: with a
            // frame at 100,50 and the window at 4,20 inside it, the line says 104,70.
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
        // Each element holds one ARGB pixel with alpha in the top byte of its low 32 bits.
        // 0x00000000 leaves the image blank, and a single 0x80000000 is enough to make it visible.
        for (int i = 0; i < image->width * image->height; ++i)
            blank = blank && (image->pixels[i] & 0xff000000) == 0;
        // The text has to be made before the image is freed, as it reads the size from it.
        QString result = blank
            ? QStringLiteral("blank")
            : QStringLiteral("visible:%1x%2").arg(image->width).arg(image->height);
        XFree(image);
        return result;
    }

    // Turns a keysym name into a key of the current keyboard map and taps it. False means that the
    // name is unknown or that no key carries the symbol, and then nothing is sent. Only that one
    // key is pressed, no modifier with it.
    bool key(const char *name)
    {
        const KeySym symbol = XStringToKeysym(name);
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
        if (!code)
            return false;
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        // Returns once the server has handled both events, so the time main prints afterwards is
        // not earlier than the key press. False keeps events that are already queued.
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
        // Screen -1 stands for the one the pointer is on; x and y are absolute positions there,
        // not steps.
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
        // Cannot be confused with a real state: those are 0, 1 and 3.
        long result = -1;
        // WM_STATE is its own property type. A property of another type also returns Success but
        // with no items, hence the test of count. Xlib hands format 32 data over as an array of
        // long, even where long has 64 bits, hence the cast.
        if (XGetWindowProperty(m_display, window, wmStateAtom, 0, 2, False, wmStateAtom, &type,
                &format, &count, &after, &data)
                == Success
            && data && format == 32 && count >= 1)
            result = reinterpret_cast<long *>(data)[0];
        // Xlib can allocate a buffer even when it returns no items, so freeing depends on the
        // pointer and not on the result.
        if (data)
            XFree(data);
        return result;
    }

    // As the minimise button of a window manager does it (ICCCM WM_CHANGE_STATE).
    void iconify(Window window)
    {
        // Only a request: the window manager acts on it in its own time, or not at all, so main
        // polls for the outcome.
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
        // This message carries the timestamp first and the source second, the reverse of
        // _NET_ACTIVE_WINDOW, so both values are given here.
        sendToRoot(window, XInternAtom(m_display, "_NET_CLOSE_WINDOW", False), CurrentTime, 2);
    }

    // Counts the frames that reach the screen while `window` is viewable: every frame repaints
    // the whole window, so each damages the screen's centre once, however it is uploaded or
    // composited. The count starts at the first damage after the window is viewable.
    bool countFrames(Window window, int *count, qint64 *first, qint64 *last, QVector<qint64> *gaps)
    {
        // The extension's event numbers are assigned by the server. `event` receives the first of
        // them, and XDamageNotify is added to it below to recognise a notification.
        int event, error;
        if (!XDamageQueryExtension(m_display, &event, &error))
            return false;
        // Damage on the root window takes in what is drawn in the windows below it. Raw rectangles
        // report every drawing operation; the other report levels accumulate a region and would
        // fall silent until it was subtracted.
        const Damage damage = XDamageCreate(m_display, m_root, XDamageReportRawRectangles);
        XSync(m_display, False);
        const int cx = DisplayWidth(m_display, DefaultScreen(m_display)) / 2;
        const int cy = DisplayHeight(m_display, DefaultScreen(m_display)) / 2;
        *count = 0;
        // Ends when the window is unmapped or destroyed. The poll below waits at most 20 ms, so
        // this is noticed even when nothing is being drawn.
        while (viewable(window)) {
            pollfd fd = {ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 20);
            // Takes everything that is waiting, including events that the round trip in viewable()
            // has already read into Xlib's queue and that poll can no longer see on the socket.
            while (XPending(m_display)) {
                XEvent next;
                XNextEvent(m_display, &next);
                if (next.type != event + XDamageNotify)
                    continue;
                const XRectangle &area = reinterpret_cast<XDamageNotifyEvent &>(next).area;
                // The right and bottom edges are exclusive. On a 1920x1080 screen the centre is
                // 960,540: an area at 0,0 of 960x1080 misses it, one of 961x1080 contains it.
                if (cx >= area.x && cy >= area.y && cx < area.x + area.width
                    && cy < area.y + area.height) {
                    const qint64 at = now();
                    if ((*count)++ == 0)
                        *first = at;
                    else {
                        // A gap is booked in the second in which it ends, counted from the first
                        // frame. With the first at 1000, the last at 1500 and this one at 4200,
                        // the index is 3 and the gap 2700; seconds 1 and 2, added by the resize,
                        // stay 0.
                        const int second = int((at - *first) / 1000);
                        if (gaps->size() <= second)
                            gaps->resize(second + 1);
                        (*gaps)[second] = qMax(gaps->at(second), at - *last);
                    }
                    *last = at;
                }
            }
        }
        XDamageDestroy(m_display, damage);
        return true;
    }

private:
    // Sends a client message about `window` to the root window. The two substructure masks are
    // what bring it to the window manager, which listens there with them; the message names the
    // window it is about. Data elements beyond the second stay zero.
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

    // Searches depth first, testing a window before its descendants, and returns the first match.
    // It has to go below the root's children because a window manager may have put the program's
    // window inside a frame. A branch that vanishes during the search yields None and the search
    // goes on with its siblings.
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
                // Either half of WM_CLASS may match, in any case. An iconified window must both be
                // marked so by the manager and not be viewable, so one that is just being restored
                // does not count as iconic.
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

    // May return None or PointerRoot, which are not windows; contains() takes both and answers
    // false.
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
        // Each query names the child of `current` that holds the pointer, so the loop goes down
        // one level at a time, from the root through a frame to the innermost window.
        while (XQueryPointer(m_display, current, &root, &child, &rx, &ry, &wx, &wy, &mask)
            && child != None)
            current = child;
        return current;
    }

    // Whether `inner` is `outer` or lies inside it.
    bool contains(Window outer, Window inner)
    {
        // Climbs from `inner` towards the root. A focused child of the program's window counts as
        // inside it, while the manager's frame, being its parent, does not: a pointer on the title
        // bar is "out".
        while (inner != None && inner != PointerRoot && inner != m_root) {
            if (inner == outer)
                return true;
            Window root, parent, *children = nullptr;
            unsigned int count;
            if (!XQueryTree(m_display, inner, &root, &parent, &children, &count))
                return false;
            // The list of children is not wanted, but the query allocates it at every step of the
            // climb.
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

// Flushes each line, as output into a pipe is otherwise held back in blocks and a reader would not
// see watch's lines while it runs.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Looks before it checks the clock, so a timeout of 0 still gives one look. Returns None when the
// time is up.
Window waitForWindow(Desktop &desktop, qint64 timeout)
{
    QElapsedTimer clock;
    clock.start();
    Window found;
    while (!(found = desktop.window()) && clock.elapsed() < timeout)
        QThread::msleep(5);
    return found;
}

// A screenshot's grab began at `from` and had read the screen by `to`.
QImage grabScreen(qint64 *from, qint64 *to)
{
    *from = now();
    // Window 0 means the whole screen. This needs a QGuiApplication, which main creates only for
    // the commands that take screenshots.
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    *to = now();
    return image;
}

bool saveImage(const QString &file, const QImage &image)
{
    QImageWriter writer(file, "png");
    writer.setQuality(80); // fast, light compression
    return writer.write(image);
}

// The time reported is the middle of the grab, 1015 for one from 1000 to 1030; encoding and
// writing the file come afterwards and do not shift it.
bool saveScreen(const QString &file, qint64 *at)
{
    qint64 from, to;
    const QImage image = grabScreen(&from, &to);
    *at = (from + to) / 2;
    return saveImage(file, image);
}

QString shotLine(qint64 from, qint64 to, const QString &file)
{
    // The file name is filled in last, so a percent sign with a digit in it is not taken for a
    // place marker.
    return QStringLiteral("shot at=%1 from=%2 to=%3 file=%4")
        .arg((from + to) / 2)
        .arg(from)
        .arg(to)
        .arg(file);
}

} // namespace

// Exit status: 0 when the command did its work, 1 when it failed or timed out, 2 for wrong usage
// or a display that cannot be opened.
int main(int argc, char **argv)
{
    QByteArray name = "redpulse";
    int first = 1;
    // --name is recognised only as the first argument, and only with a value after it. With
    // `--name foo` and nothing more, argc is 3 and so is first, which the next check answers with
    // the usage text.
    if (argc > 2 && qstrcmp(argv[1], "--name") == 0) {
        name = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QByteArray command = argv[first];
    const QList<QByteArray> arguments = [&] {
        QList<QByteArray> list;
        for (int i = first + 1; i < argc; ++i)
            list.append(argv[i]);
        return list;
    }();

    Desktop desktop(name);
    if (command == "state") {
        say(QStringLiteral("state at=%1 ").arg(now()) + desktop.state());
        return 0;
    }
    if (command == "wait") {
        // The state line is printed after a timeout too, then with window=no; the exit status
        // tells the two apart.
        const Window found
            = waitForWindow(desktop, arguments.isEmpty() ? 20000 : arguments.at(0).toLongLong());
        say(QStringLiteral("state at=%1 ").arg(now()) + desktop.state());
        return found ? 0 : 1;
    }
    if (command == "key" && !arguments.isEmpty()) {
        for (const QByteArray &key : arguments) {
            // Keys are sent one by one, so those before an unknown name have already been pressed
            // when this fails.
            if (!desktop.key(key.constData())) {
                std::fprintf(stderr, "probe: no key %s\n", key.constData());
                return 1;
            }
        }
        say(QStringLiteral("key at=%1").arg(now()));
        return 0;
    }
    if (command == "click" && !arguments.isEmpty()) {
        for (const QByteArray &button : arguments)
            desktop.click(button.toUInt());
        say(QStringLiteral("click at=%1").arg(now()));
        return 0;
    }
    if (command == "move" && arguments.size() == 2) {
        desktop.move(arguments.at(0).toInt(), arguments.at(1).toInt());
        return 0;
    }
    if (command == "close" || command == "close-request") {
        const Window found = desktop.window();
        if (!found) {
            std::fprintf(stderr, "probe: no window to close\n");
            return 1;
        }
        if (command == "close")
            desktop.close(found);
        else
            desktop.requestClose(found);
        say(QStringLiteral("close at=%1").arg(now()));
        return 0;
    }
    if (command == "frames") {
        const Window found = waitForWindow(desktop, 30000);
        int count = 0;
        // Both stay -1 when the window came and went without any damage to the screen's centre.
        qint64 firstAt = -1, lastAt = -1;
        QVector<qint64> gaps;
        if (!found || !desktop.countFrames(found, &count, &firstAt, &lastAt, &gaps)) {
            std::fprintf(
                stderr, "probe: %s\n", found ? "no DAMAGE extension" : "no window appeared");
            return 1;
        }
        QStringList longest;
        for (qint64 gap : qAsConst(gaps))
            longest.append(QString::number(gap));
        say(QStringLiteral("frames count=%1 first=%2 last=%3 gaps=%4")
                .arg(count)
                .arg(firstAt)
                .arg(lastAt)
                .arg(longest.join(QLatin1Char(','))));
        return 0;
    }

    if (command == "iconify" || command == "restore") {
        const bool iconify = command == "iconify";
        // Each command looks for the window in the state it is to leave: iconify for a viewable
        // one, restore for an iconified one.
        const Window found = desktop.window(!iconify);
        if (!found) {
            std::fprintf(stderr, "probe: no %s window\n", iconify ? "viewable" : "iconified");
            return 1;
        }
        // Taken before the request, so that at and done in the printed line enclose the window
        // manager's whole response.
        const qint64 at = now();
        if (iconify)
            desktop.iconify(found);
        else
            desktop.restore(found);
        const qint64 timeout = arguments.isEmpty() ? 5000 : arguments.at(0).toLongLong();
        QElapsedTimer clock;
        clock.start();
        // A restored window may be drawn and gone again before a look finds it viewable.
        const auto done = [&] {
            XWindowAttributes attributes;
            // A window that is destroyed meanwhile ends either wait: it is no longer viewable, and
            // its attributes can no longer be read.
            return iconify ? !desktop.viewable(found)
                           : (desktop.viewable(found)
                               || !XGetWindowAttributes(desktop.display(), found, &attributes));
        };
        while (!done()) {
            if (clock.elapsed() > timeout) {
                std::fprintf(stderr, "probe: the window manager did not %s the window\n",
                    command.constData());
                return 1;
            }
            QThread::msleep(5);
        }
        say(QStringLiteral("%1 at=%2 done=%3 ").arg(QString::fromLatin1(command)).arg(at).arg(now())
            + desktop.state());
        return 0;
    }

    // Only shot and watch get this far; the commands above use nothing but Xlib and return without
    // starting Qt's platform layer. Qt may take options it knows out of argv here, which is
    // harmless as `arguments` was copied before.
    QGuiApplication app(argc, argv);
    if (command == "shot" && arguments.size() == 1) {
        qint64 at;
        if (!saveScreen(QString::fromLocal8Bit(arguments.at(0)), &at)) {
            std::fprintf(stderr, "probe: could not write %s\n", arguments.at(0).constData());
            return 1;
        }
        say(QStringLiteral("shot at=%1 file=%2")
                .arg(at)
                .arg(QString::fromLocal8Bit(arguments.at(0))));
        return 0;
    }
    if (command == "watch" && !arguments.isEmpty()) {
        const QDir dir(QString::fromLocal8Bit(arguments.at(0)));
        const int interval = arguments.size() > 1 ? arguments.at(1).toInt() : 100;
        // -1 means that no dense phase was asked for. 0 is a real value: dense from the moment the
        // window appeared.
        const qint64 denseAfter = arguments.size() > 2 ? arguments.at(2).toLongLong() : -1;
        const int denseInterval = arguments.size() > 3 ? arguments.at(3).toInt() : 0;
        Window window = waitForWindow(desktop, 30000);
        if (!window) {
            std::fprintf(stderr, "probe: no window appeared\n");
            return 1;
        }
        const qint64 appeared = now();
        say(QStringLiteral("appeared at=%1").arg(appeared));
        // Dense screenshots are kept in memory until the window is gone: writing one takes
        // longer than a frame.
        QImage previous;
        QString previousFile;
        QList<QPair<QString, QImage>> unsaved;
        // n counts looks, not files. If look 13 of a dense phase shows the same screen as look 12
        // and look 14 a new one, the lines name shot-0012, shot-0012 and shot-0014.
        for (int n = 0;; ++n) {
            const qint64 start = now();
            const bool dense = denseAfter >= 0 && start >= appeared + denseAfter;
            // Collecting the state takes many round trips to the server, walking the whole window
            // tree among them, which would slow dense screenshots down.
            const QString state = dense ? QString() : QStringLiteral(" ") + desktop.state();
            qint64 from, to;
            const QImage image = grabScreen(&from, &to);
            QString file;
            // `previous` may come from before the dense phase, so the first dense line can name a
            // file that is already on disk. Before the first screenshot it is a null image, which
            // equals no grabbed one.
            if (dense && image == previous) {
                file = previousFile;
            } else {
                file = dir.filePath(QStringLiteral("shot-%1.png").arg(n, 4, 10, QLatin1Char('0')));
                if (dense)
                    unsaved.append({file, image});
                else if (!saveImage(file, image))
                    return 1;
            }
            // Only a screenshot taken while the window was there both before and after is kept.
            if (!desktop.viewable(window))
                break;
            say(shotLine(from, to, file) + state);
            previous = image;
            previousFile = file;
            const int wait = dense ? denseInterval : interval;
            // The interval runs from start to start: with 100 ms, a round that took 30 sleeps 70,
            // and one that took 130 goes on at once.
            QThread::msleep(qMax<qint64>(0, wait - (now() - start)));
        }
        for (const auto &shot : qAsConst(unsaved)) {
            if (!saveImage(shot.first, shot.second))
                return 1;
        }
        say(QStringLiteral("gone at=%1").arg(now()));
        return 0;
    }
    // Reached by an unknown command and also by a known one with the wrong number of arguments,
    // such as move with a single number.
    std::fputs(usage, stderr);
    return 2;
}

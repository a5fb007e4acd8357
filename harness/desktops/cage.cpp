#include "desktops/wlroots.h"

// After Qt's headers: Xlib's macros (Status, Bool) would break them.
#include "base/x11window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

// cage, the kiosk compositor: every window full screen on its one output, as nobody (see
// WlrootsCompositor). It runs one program and ends with it: here a shell that waits, so that the
// stage's clients come and go. A kiosk has no close shortcut, and no protocol of it closes another
// client's window: on its XWayland the stage closes windows as an X window manager's close does
// (ICCCM WM_DELETE_WINDOW); natively nothing can.
namespace {

class Cage : public WlrootsCompositor
{
public:
    using WlrootsCompositor::WlrootsCompositor;
    bool start() override;
    QStringList closeWindows() override;
};

// wlroots' headless backend makes its output 1280x720, and cage sets no other mode.
const Desktop cage = [] {
    Desktop d = compositorRow<Cage>("cage", "cage", 5);
    d.cannot.close = QStringLiteral("cage is a kiosk: nothing but the program closes its window");
    d.outputSize = QSize(1280, 720);
    d.scales = false;
    return d;
}();
const Desktops::Registrar registered(cage);

} // namespace

bool Cage::start()
{
    if (!onHeadlessOutput())
        return false;
    const QByteArray said
        = run(QStringLiteral("cage"), {QStringLiteral("-v")}, stageEnvironment()).trimmed();
    if (said.isNull())
        return false;
    setVersion(
        QStringLiteral("cage ") + QString::fromLocal8Bit(said).section(QLatin1Char(' '), -1));
    if (!makeRuntime())
        return false;
    // Its XWayland is up once an X client connects; the stage's check for its window manager
    // connects one. -d: no decorations drawn by the clients, as a kiosk is set up; without it
    // Qt draws its title bar over the window, which cage maximizes rather than making it full
    // screen.
    const QString session = (onXWayland() ? writeDisplay() + QStringLiteral("; ") : QString())
        + QStringLiteral("exec sleep infinity");
    if (!startAsUser({QStringLiteral("cage"), QStringLiteral("-d"), QStringLiteral("--"),
            QStringLiteral("sh"), QStringLiteral("-c"), session}))
        return false;
    if (!waitFor([&] { return hasSocket(); }))
        return startFailed(QStringLiteral("no socket"));
    return !onXWayland() || waitForXWayland();
}

QStringList Cage::closeWindows()
{
    if (!onXWayland()) {
        fail(QStringLiteral("cage closes no native window: only its program ends itself"));
        return {};
    }
    Display *x = XOpenDisplay(qPrintable(xDisplay()));
    if (!x) {
        fail(QStringLiteral("cannot open cage's XWayland display %1").arg(xDisplay()));
        return {};
    }
    const IgnoreXErrors ignore;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    QStringList closed;
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable
            || attributes.override_redirect)
            continue;
        const QByteArray pid = windowProperty(x, window, "_NET_WM_PID", XA_CARDINAL);
        const QString what
            = QStringLiteral("XWayland window '%1' of pid %2")
                  .arg(QString::fromUtf8(windowProperty(
                      x, window, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False))))
                  .arg(pid.size() == sizeof(long) ? *reinterpret_cast<const long *>(pid.constData())
                                                  : -1);
        deleteWindow(x, window);
        note(QStringLiteral("closed ") + what);
        closed << what;
    }
    if (children)
        XFree(children);
    XCloseDisplay(x);
    return closed;
}

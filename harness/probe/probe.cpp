// Looks at and acts on an X desktop from outside the program under test: screenshots, the
// pointer's cursor image, the program's window, keys, clicks and closing through the window
// system. Every line it prints is "word key=value ...", times in ms on the monotonic clock. The
// display and the program's window are X11Display's; here are the commands.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVector>

// After the toolkit's headers: X11's define Bool and Status.
#include "probe/x11display.h"

#include <cstdio>
#include <cstring>

namespace {

// Printed to stderr, with exit status 2, when a call does not fit. The default times stated here
// are written again in wait(), watch() and iconify(), so change them together.
const char usage[] = R"(usage: probe [--name NAME] COMMAND [ARGUMENT...]
The program's window is the viewable window whose WM_CLASS names NAME (default redpulse).
  state                   one line on the window, the focus, the pointer and its cursor
  wait [TIMEOUT_MS]       wait until the window is viewable (default 20000), then as state
  shot FILE               save a screenshot of the whole screen
  watch [--window] DIR [INTERVAL_MS [DENSE_AFTER_MS [DENSE_INTERVAL_MS]]]
                          wait for the window, then until it is gone take a screenshot into
                          DIR every INTERVAL_MS (default 100), one line per screenshot; from
                          DENSE_AFTER_MS after the window appeared on, every DENSE_INTERVAL_MS
                          (default 0: back to back), without the window's state, and naming the
                          last file again for a screen that did not change; with --window, of
                          the window's own contents instead of the screen (XGetImage on it),
                          and the grabs that could not read it counted in the last line
  key KEYSYM...           press and release each key (X keysym names: Escape, q, space, Return),
                          or chord (Alt_L+F4: pressed in order, released in reverse)
  click BUTTON...         press and release each mouse button where the pointer is
  move X Y                move the pointer
  close                   ask the window to close (WM_DELETE_WINDOW), as a window manager does
  close-request           ask the window manager to close the window (_NET_CLOSE_WINDOW), as a
                          task bar does; the manager then asks the window
  frames [--window]       wait for the window, then until it is gone count the frames that
                          reach the screen: damage to the screen's centre (DAMAGE extension);
                          gaps: the longest time between two of them in each second from the
                          first; with --window, the frames the program puts on its window:
                          damage to the window's centre
  iconify [TIMEOUT_MS]    ask the window manager to iconify the window (WM_CHANGE_STATE) and wait
                          until it is (default 5000)
  restore [TIMEOUT_MS]    ask the window manager to bring the iconified window back
                          (_NET_ACTIVE_WINDOW) and wait until it is viewable or gone
                          (default 5000)
)";

// Flushed line by line: stdout is block buffered when it goes to a pipe, and a program following
// along would otherwise get the lines late.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Looks every 5 ms and returns 0 when the time runs out. The window is looked for before the clock
// is read, so a timeout of 0 still gives one look.
Window waitForWindow(X11Display &desktop, qint64 timeout)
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
    *from = monotonicNow();
    // Window 0 stands for the whole screen. The toolkit's screen exists only under a
    // QGuiApplication, which main() creates for the commands marked `screen`.
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    *to = monotonicNow();
    return image;
}

// PNG is lossless, so the quality setting changes the file's size and the time to write it, not
// the pixels.
bool saveImage(const QString &file, const QImage &image)
{
    QImageWriter writer(file, "png");
    writer.setQuality(80); // fast, light compression
    return writer.write(image);
}

// The time given is the middle of the grab: one from 1000 to 1016 counts as 1008. It is set even
// when saving then fails.
bool saveScreen(const QString &file, qint64 *at)
{
    qint64 from, to;
    const QImage image = grabScreen(&from, &to);
    *at = (from + to) / 2;
    return saveImage(file, image);
}

// Gives both ends of the grab beside its middle, so that a reader can tell how uncertain the time
// is.
QString shotLine(qint64 from, qint64 to, const QString &file)
{
    return QStringLiteral("shot at=%1 from=%2 to=%3 file=%4")
        .arg((from + to) / 2)
        .arg(from)
        .arg(to)
        .arg(file);
}

using Arguments = QList<QByteArray>;

// Succeeds with or without a window, since the answer is in the line; wait() is the one that tells
// by its exit status.
int state(X11Display &desktop, const Arguments & /*arguments*/)
{
    say(QStringLiteral("state at=%1 ").arg(monotonicNow()) + desktop.state());
    return 0;
}

int wait(X11Display &desktop, const Arguments &arguments)
{
    const Window found
        = waitForWindow(desktop, arguments.isEmpty() ? 20000 : arguments.at(0).toLongLong());
    // Printed after a timeout too, so the caller sees what was on the screen instead; the exit
    // status tells the two apart.
    say(QStringLiteral("state at=%1 ").arg(monotonicNow()) + desktop.state());
    return found ? 0 : 1;
}

int key(X11Display &desktop, const Arguments &arguments)
{
    for (const QByteArray &key : arguments) {
        // Stops at the first key that fails. The keys before it have already been sent, and no
        // "key" line follows.
        if (!desktop.key(key)) {
            std::fprintf(stderr, "probe: no key %s\n", key.constData());
            return 1;
        }
    }
    say(QStringLiteral("key at=%1").arg(monotonicNow()));
    return 0;
}

// One line for the whole series, timed after the last button has been sent.
int click(X11Display &desktop, const Arguments &arguments)
{
    for (const QByteArray &button : arguments)
        desktop.click(button.toUInt());
    say(QStringLiteral("click at=%1").arg(monotonicNow()));
    return 0;
}

int move(X11Display &desktop, const Arguments &arguments)
{
    // Both arguments are there because the command table asks for exactly two. This command prints
    // nothing.
    desktop.move(arguments.at(0).toInt(), arguments.at(1).toInt());
    return 0;
}

// `request`: through the window manager (close-request), else to the window itself (close).
int close(X11Display &desktop, bool request)
{
    const Window found = desktop.window();
    if (!found) {
        std::fprintf(stderr, "probe: no window to close\n");
        return 1;
    }
    if (request)
        desktop.requestClose(found);
    else
        desktop.close(found);
    // The time the request was sent. Nothing here waits for the window to go, and the program may
    // take its time or keep it open.
    say(QStringLiteral("close at=%1").arg(monotonicNow()));
    return 0;
}

// The "--window" option at the front of `arguments`, taken off them.
bool ownWindow(Arguments *arguments)
{
    if (arguments->isEmpty() || arguments->first() != "--window")
        return false;
    // Taken off so that the remaining arguments keep the same positions with or without the
    // option. It is recognised at the front alone.
    arguments->removeFirst();
    return true;
}

int frames(X11Display &desktop, const Arguments &options)
{
    Arguments arguments = options;
    const bool own = ownWindow(&arguments);
    const Window found = waitForWindow(desktop, 30000);
    int count = 0;
    // These print as -1 unless countFrames() sets them.
    qint64 firstAt = -1, lastAt = -1;
    QVector<qint64> gaps;
    // `found` is tested first, so countFrames() never gets a null window, and the message is then
    // chosen by the same test.
    if (!found || !desktop.countFrames(found, own, &count, &firstAt, &lastAt, &gaps)) {
        std::fprintf(stderr, "probe: %s\n", found ? "no DAMAGE extension" : "no window appeared");
        return 1;
    }
    QStringList longest;
    // One number for each second from the first frame, joined by commas below: 17, 33 and 16 print
    // as gaps=17,33,16. qAsConst() keeps the loop from detaching the shared vector.
    for (qint64 gap : qAsConst(gaps))
        longest.append(QString::number(gap));
    say(QStringLiteral("frames count=%1 first=%2 last=%3 gaps=%4")
            .arg(count)
            .arg(firstAt)
            .arg(lastAt)
            .arg(longest.join(QLatin1Char(','))));
    return 0;
}

// `iconify`: iconifies the viewable window, else restores the iconified one.
int iconify(X11Display &desktop, const Arguments &arguments, bool iconify)
{
    const char *command = iconify ? "iconify" : "restore";
    // The flag asks for the iconified window when restoring and for the viewable one when
    // iconifying. A window already in the wanted state is thus not found, and the command fails at
    // once.
    const Window found = desktop.window(!iconify);
    if (!found) {
        std::fprintf(stderr, "probe: no %s window\n", iconify ? "viewable" : "iconified");
        return 1;
    }
    // Taken before the request, so that the span from `at` to `done` in the line below includes
    // the window manager's whole reaction.
    const qint64 at = monotonicNow();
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
        return iconify ? !desktop.viewable(found)
                       : (desktop.viewable(found)
                           || !XGetWindowAttributes(desktop.display(), found, &attributes));
    };
    // The state is checked before the clock, so even a timeout of 0 gets one look. `done` can be
    // late by the 5 ms between looks.
    while (!done()) {
        if (clock.elapsed() > timeout) {
            std::fprintf(stderr, "probe: the window manager did not %s the window\n", command);
            return 1;
        }
        QThread::msleep(5);
    }
    say(QStringLiteral("%1 at=%2 done=%3 ").arg(QLatin1String(command)).arg(at).arg(monotonicNow())
        + desktop.state());
    return 0;
}

int shot(X11Display & /*desktop*/, const Arguments &arguments)
{
    qint64 at;
    if (!saveScreen(QString::fromLocal8Bit(arguments.at(0)), &at)) {
        std::fprintf(stderr, "probe: could not write %s\n", arguments.at(0).constData());
        return 1;
    }
    say(QStringLiteral("shot at=%1 file=%2").arg(at).arg(QString::fromLocal8Bit(arguments.at(0))));
    return 0;
}

int watch(X11Display &desktop, const Arguments &options)
{
    Arguments arguments = options;
    const bool own = ownWindow(&arguments);
    // main() has counted "--window" as the one argument that watch needs, so the directory may
    // still be missing here.
    if (arguments.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(arguments.at(0)));
    const int interval = arguments.size() > 1 ? arguments.at(1).toInt() : 100;
    // -1 means that the dense phase never comes; 0 makes it start with the first screenshot.
    const qint64 denseAfter = arguments.size() > 2 ? arguments.at(2).toLongLong() : -1;
    const int denseInterval = arguments.size() > 3 ? arguments.at(3).toInt() : 0;
    Window window = waitForWindow(desktop, 30000);
    if (!window) {
        std::fprintf(stderr, "probe: no window appeared\n");
        return 1;
    }
    // The start of the dense phase is reckoned from here, which may be a few ms after the window
    // really appeared, as waitForWindow() looks only every 5 ms.
    const qint64 appeared = monotonicNow();
    say(QStringLiteral("appeared at=%1").arg(appeared));
    // Dense screenshots are kept in memory until the window is gone: writing one takes longer
    // than a frame.
    QImage previous;
    QString previousFile;
    QList<QPair<QString, QImage>> unsaved;
    int unread = 0; // window grabs that read nothing
    // n numbers the rounds, not the files: missed grabs and repeated screens use up a number too.
    // If round 8 shows the same as shot-0007.png in the dense phase, that name is printed again
    // and the next new file is shot-0009.png.
    for (int n = 0;; ++n) {
        const qint64 start = monotonicNow();
        // With the window seen at 5000 and DENSE_AFTER_MS at 2000, rounds that start at 7000 or
        // later are dense.
        const bool dense = denseAfter >= 0 && start >= appeared + denseAfter;
        // Asked before the grab, and left out in the dense phase, where the extra requests to the
        // X server would slow the rounds.
        const QString state = dense ? QString() : QStringLiteral(" ") + desktop.state();
        qint64 from, to;
        QString why;
        const QImage image
            = own ? desktop.grabWindow(window, &from, &to, &why) : grabScreen(&from, &to);
        // No image can mean that the window is gone, which ends the watch, or that it could not be
        // read this time, which only skips the round.
        if (image.isNull()) {
            if (!desktop.viewable(window))
                break;
            // A window manager may map the window before it can be read (KWin, at its own
            // size first): a grab missed, said once, and counted at the end.
            if (unread++ == 0)
                std::fprintf(
                    stderr, "probe: cannot read the window's pixels: %s\n", qPrintable(why));
            // What is left of the interval once the round's own time is taken off: 100 less 30
            // gives 70. A round that took longer goes on at once. A missed grab waits by the plain
            // interval even in the dense phase.
            QThread::msleep(qMax<qint64>(0, interval - (monotonicNow() - start)));
            continue;
        }
        QString file;
        // Outside the dense phase an unchanged screen still gets a file of its own.
        if (dense && image == previous) {
            file = previousFile;
        } else {
            file = dir.filePath(QStringLiteral("shot-%1.png").arg(n, 4, 10, QLatin1Char('0')));
            // Each changed screen of the dense phase stays in memory as a full image, so a long
            // phase with much movement takes a lot of it.
            if (dense)
                unsaved.append({file, image});
            else if (!saveImage(file, image))
                return 1;
        }
        // Only a screenshot taken while the window was there both before and after is kept.
        if (!desktop.viewable(window))
            break;
        say(shotLine(from, to, file) + state);
        // Remembered outside the dense phase as well, so the first dense screenshot can name the
        // last ordinary file again.
        previous = image;
        previousFile = file;
        // A dense interval of 0 leaves nothing to wait for, which makes the grabs run back to
        // back.
        const int wait = dense ? denseInterval : interval;
        QThread::msleep(qMax<qint64>(0, wait - (monotonicNow() - start)));
    }
    // Written in the order taken, under the names already printed. A reader should therefore wait
    // for the "gone" line before opening dense files; it does not come if a write fails.
    for (const auto &shot : qAsConst(unsaved)) {
        if (!saveImage(shot.first, shot.second))
            return 1;
    }
    // The time is read after the files above are written, so it includes that work and is later
    // than the window's end.
    say(QStringLiteral("gone at=%1").arg(monotonicNow())
        + (own ? QStringLiteral(" unread=%1").arg(unread) : QString()));
    return 0;
}

// The commands, each with the arguments it needs at least (and at most, where it takes a fixed
// number) and whether it takes screenshots, which needs the toolkit's screen.
struct Command
{
    const char *name;
    // The commands index their arguments without checking, so this has to cover each position they
    // read unconditionally.
    int fewest;
    int most; // -1: any number
    // When set, main() creates a QGuiApplication before the call; the other commands do without
    // its start-up time.
    bool screen;
    int (*run)(X11Display &desktop, const Arguments &arguments);
};

// main() searches this by name. The lambdas supply the flag that lets two commands share one
// function; they capture nothing, so they convert to the plain function pointer.
const Command commands[] = {
    {"state", 0, -1, false, state},
    {"wait", 0, -1, false, wait},
    {"key", 1, -1, false, key},
    {"click", 1, -1, false, click},
    {"move", 2, 2, false, move},
    {"close", 0, -1, false, [](X11Display &d, const Arguments &) { return close(d, false); }},
    {"close-request", 0, -1, false,
        [](X11Display &d, const Arguments &) { return close(d, true); }},
    {"frames", 0, -1, false, frames},
    {"iconify", 0, -1, false,
        [](X11Display &d, const Arguments &a) { return iconify(d, a, true); }},
    {"restore", 0, -1, false,
        [](X11Display &d, const Arguments &a) { return iconify(d, a, false); }},
    {"shot", 1, 1, true, shot},
    {"watch", 1, -1, true, watch},
};

} // namespace

int main(int argc, char **argv)
{
    QByteArray name = "redpulse";
    int first = 1;
    // More than two, so that "--name" is followed by a value. For "probe --name foo key q", first
    // becomes 3, the command is "key" and the arguments are just "q".
    if (argc > 2 && qstrcmp(argv[1], "--name") == 0) {
        name = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fputs(usage, stderr);
        return 2;
    }
    Arguments arguments;
    // Copied before QGuiApplication is created, since that may take options it knows out of argv.
    for (int i = first + 1; i < argc; ++i)
        arguments.append(argv[i]);
    for (const Command &command : commands) {
        // A known command with the wrong number of arguments is passed over like an unknown one,
        // and both end at the usage text.
        if (std::strcmp(command.name, argv[first]) != 0 || arguments.size() < command.fewest
            || (command.most >= 0 && arguments.size() > command.most))
            continue;
        // Created only once the call is known to fit, so a mistaken call gets the usage text
        // without needing an X server.
        X11Display desktop(name);
        if (!command.screen)
            return command.run(desktop, arguments);
        // Has to live until the command returns, as the grabs use its screen.
        const QGuiApplication app(argc, argv);
        return command.run(desktop, arguments);
    }
    // 2 marks a wrong call, as opposed to the 1 that commands return when they fail.
    std::fputs(usage, stderr);
    return 2;
}

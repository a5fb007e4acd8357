// waylandtap: a Wayland protocol tap that judges every frame a program commits.
//
//   waylandtap --listen SOCKET --connect SOCKET --out DIR [--name redpulse] [--workers N]
//       [--queue N] [--keep N]
//
// It listens on SOCKET (a path, or a name in $XDG_RUNTIME_DIR: the program's WAYLAND_DISPLAY
// names it) and, for each client it accepts, connects to the compositor's socket and relays
// every byte and every descriptor both ways, unchanged and at once: each chunk it reads goes on
// in one sendmsg with the descriptors that came with it. Frame callbacks pass through like the
// rest, so the program paces as it would without the tap. Meanwhile it reads each message by
// the signatures of libwayland-client's interface tables and wayland-protocols' (scanned at build
// time) and follows the registry, the shm pools and buffers (each pool mapped read-only), the
// surfaces, their xdg toplevels' configures, the outputs, viewports and fractional scales.
//
// At each commit of a toplevel whose app_id or title is --name with a newly attached buffer,
// it copies the buffer from its own mapping before it forwards the commit, so the pixels are the
// ones the compositor is given, and judges the copy on a worker thread with the suites' own
// check (matchingDiameter): its size against the configure and the output, then pixel for pixel.
// Every line goes to DIR/tap.log, "word key=value", times in ms on CLOCK_MONOTONIC (the stages'
// clock), in the order its events were read:
//
//   listen at=MS socket=PATH compositor=PATH name=NAME
//   client pid=P at=MS                     a client connected (its pid from SO_PEERCRED)
//   output pid=P id=ID mode=WxH scale=S [transform=T] [logical=WxH] [name=NAME]
//   configure pid=P at=MS surface=ID size=WxH fullscreen=0|1
//   toplevel pid=P surface=ID app_id=A title=T
//   frame pid=P n=N at=MS paced=MS size=WxH scale=S damage=full|none|X,Y,WxH d=D
//       [fault=WORD file=PATH|- why="..."]
//   close pid=P at=MS surface=ID           the compositor asked the toplevel to close
//   unfollowed pid=P at=MS interface=NAME  once for each interface it has no table for
//   compositor-error pid=P at=MS object=ID code=C message="..."
//   error pid=P at=MS what="..."           a malformed message; both ends are closed
//   hangup pid=P at=MS frames=N faults=K held=MS by=client|compositor|tap
//
// A frame's `at` is when its commit was read; `paced` when the done of the frame callback that
// the surface's previous commit asked for was sent to the client (read just before the send), if
// before this commit, else -1. Qt 5.15 paints a frame on that done, so the frame's clock was read
// between `paced` and `at` (to the truncated millisecond), all but the first few: the ones it
// paints on the configures and exposes that map its window are unpaced. A true frame has its
// diameter d; a wrong one a fault: size, scale, format, alpha, buffer, colour, offcentre or
// shape, the first --keep of them per client kept as DIR/frame-P-N.png. d is the diameter its
// pixels show for the size they have, -1 where they show none: a frame of the wrong size (fault
// size) can still be a true frame of its own size. A close's `at` is when it was read, before it
// was sent on.
// `held` is how long commits waited for a free judge (--queue frames wait at most).
//
// It ends on SIGTERM or SIGINT, or when its parent does, hanging up on every client and writing
// the lines of every frame committed.
#include "tap/relay.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: waylandtap --listen SOCKET --connect SOCKET --out DIR [--name NAME]"
        " [--workers N] [--queue N] [--keep N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // It ends with whatever started it, and by signalfd, not a handler: the threads made below
    // inherit the mask.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 1;
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopping, nullptr);
    const int stop = ::signalfd(-1, &stopping, SFD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);

    Relay::Options options;
    for (int i = 1; i < argc; ++i) {
        const char *option = argv[i];
        if (i + 1 >= argc)
            return usage();
        const QString value = QString::fromLocal8Bit(argv[++i]);
        bool number = true;
        if (std::strcmp(option, "--listen") == 0)
            options.listen = value;
        else if (std::strcmp(option, "--connect") == 0)
            options.connect = value;
        else if (std::strcmp(option, "--out") == 0)
            options.out = value;
        else if (std::strcmp(option, "--name") == 0)
            options.name = value;
        else if (std::strcmp(option, "--workers") == 0)
            options.workers = value.toInt(&number);
        else if (std::strcmp(option, "--queue") == 0)
            options.queued = value.toInt(&number);
        else if (std::strcmp(option, "--keep") == 0)
            options.keep = value.toInt(&number);
        else
            return usage();
        if (!number)
            return usage();
    }
    if (options.listen.isEmpty() || options.connect.isEmpty() || options.out.isEmpty())
        return usage();

    Relay relay(options);
    const QString wrong = relay.listen();
    if (!wrong.isEmpty()) {
        std::fprintf(stderr, "waylandtap: %s\n", qPrintable(wrong));
        return 1;
    }
    while (relay.step(-1, stop) >= 0) { }
    relay.stop();
    return 0;
}

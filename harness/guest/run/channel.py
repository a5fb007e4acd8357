#!/usr/bin/python3
# In the guest's session, started by the desktop's own autostart: the control channel's guest
# end, on the second serial line. It says when the session is up, and on "launch" starts the
# program as the desktop's launcher does (gio launch of its installed entry, in this session's
# environment) and says how it ended, on the guest's clock. Lines are "word key=value ...".
import ctypes
import os
import subprocess
import sys
import tempfile
import termios
import time

ENTRY = "/usr/share/applications/org.redpulse.RedPulse.desktop"
PR_SET_CHILD_SUBREAPER = 36


def main():
    desktop = "-"
    with open("/proc/cmdline") as line:
        for word in line.read().split():
            if word.startswith("redpulse.desktop="):
                desktop = word.split("=", 1)[1]
    fd = os.open("/dev/ttyS1", os.O_RDWR | os.O_NOCTTY)
    mode = termios.tcgetattr(fd)
    # Raw: no echo, no line editing, no newline translation.
    mode[0] = mode[1] = mode[3] = 0
    mode[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    mode[4] = mode[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, mode)
    channel = os.fdopen(fd, "r+b", buffering=0)

    def say(line):
        channel.write((line + "\n").encode())

    # gio's child is left to this process when gio ends: its exit status is then ours to read.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    # What the autostart itself set, not the session.
    for name in ("DESKTOP_AUTOSTART_ID",):
        os.environ.pop(name, None)
    say("session desktop=%s uid=%d wayland=%s display=%s type=%s" % (
        desktop, os.getuid(), os.environ.get("WAYLAND_DISPLAY", "-"),
        os.environ.get("DISPLAY", "-"), os.environ.get("XDG_SESSION_TYPE", "-")))
    buffered = b""
    while True:
        data = channel.read(1)
        if not data:
            time.sleep(0.05)
            continue
        buffered += data
        if not buffered.endswith(b"\n"):
            continue
        command = buffered.decode(errors="replace").strip()
        buffered = b""
        if command == "launch":
            launch(say)
        elif command == "ping":
            say("pong")


def launch(say):
    # gio's errors go to a file, not a pipe: the program inherits it, and a pipe would be read
    # only once the program ended too.
    errors_file = tempfile.TemporaryFile()
    begin = time.monotonic()
    gio = subprocess.Popen(["gio", "launch", ENTRY], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=errors_file)
    said = False
    while True:
        pid, status = os.waitpid(-1, 0)
        took = int((time.monotonic() - begin) * 1000)
        if pid == gio.pid:
            errors_file.seek(0)
            errors = errors_file.read().decode(errors="replace").strip().replace(" ", "_")
            say("launcher status=%d ms=%d errors=%s" % (os.waitstatus_to_exitcode(status), took,
                                                         errors or "-"))
            if os.waitstatus_to_exitcode(status) != 0:
                return
            continue
        if os.WIFSIGNALED(status):
            say("ended pid=%d signal=%d ms=%d" % (pid, os.WTERMSIG(status), took))
        else:
            say("ended pid=%d status=%d ms=%d" % (pid, os.WEXITSTATUS(status), took))
        said = True
        # Only the program is left to us; once it ended, the launch is over.
        try:
            os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            pass
        if said:
            return


if __name__ == "__main__":
    main()

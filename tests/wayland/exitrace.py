# gdb's Python: widens the race at exit in Qt 5's Wayland plugin (README, Known behaviour) from a
# few instructions to seconds, so that one run shows it. Once the program's window is being
# destroyed, the first of the plugin's event threads ("WaylandEventThread") that wakes the main
# thread's event dispatcher is stopped there, in QEventDispatcherGlib::wakeUp (gdb's non-stop
# mode: every other thread runs on). The main thread goes on with the application's teardown:
# it destroys that dispatcher, a child of the application object, and only afterwards the
# Wayland display, whose destructor stops the event threads. exitrace.gdb then lets the stopped
# thread go on: it finishes waking a dispatcher that is gone and dies by SIGSEGV at
# QEventDispatcherGlib::wakeUp+8 in libQt5Core, as redpulse did on its own. It may carry on
# instead: when the main thread waited for a lock that the held thread has (the queued signal's),
# or when the freed memory still reads as valid. A run in which no event thread woke the
# dispatcher after the window went ends normally. Either way, run it again.
import gdb

teardown = [False]
mainDispatcher = [None]


class MainLoop(gdb.Breakpoint):
    # The main thread's dispatcher: the first to process events, on the program's first thread.
    def stop(self):
        if gdb.selected_thread().num == 1:
            mainDispatcher[0] = int(gdb.parse_and_eval("$rdi"))
            self.enabled = False
        return False


class WindowGoes(gdb.Breakpoint):
    def stop(self):
        teardown[0] = True
        return False


class Wake(gdb.Breakpoint):
    def stop(self):
        thread = gdb.selected_thread()
        if not teardown[0] or not (thread.name or "").startswith("WaylandEventThr"):
            return False
        if int(gdb.parse_and_eval("$rdi")) != mainDispatcher[0]:
            return False
        gdb.set_convenience_variable("held", thread.num)
        gdb.write("exitrace: holding thread %d (%s) in QEventDispatcherGlib::wakeUp(0x%x), the main "
                  "thread's dispatcher\n" % (thread.num, thread.name, mainDispatcher[0]))
        self.enabled = False
        return True


class DisplayGoes(gdb.Breakpoint):
    def stop(self):
        gdb.write("exitrace: the main thread destroys the Wayland display\n")
        return False


gdb.execute("set pagination off")
gdb.execute("set non-stop on")
gdb.execute("set print thread-events off")
gdb.execute("set breakpoint pending on")
MainLoop("QEventDispatcherGlib::processEvents")
WindowGoes("QWindow::~QWindow")
Wake("QEventDispatcherGlib::wakeUp")
DisplayGoes("QtWaylandClient::QWaylandDisplay::~QWaylandDisplay")

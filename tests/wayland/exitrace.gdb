# Runs the program with exitrace.py's breakpoints. Once a Wayland event thread is held in the
# main thread's dispatcher, gives the main thread 3 s to destroy that dispatcher (it is then
# waiting for the held thread in the display's destructor), shows what the held thread is about
# to read (the dispatcher's private part and its post-event source, null once destroyed), and
# lets it go on: it reads freed memory, and dies by SIGSEGV at QEventDispatcherGlib::wakeUp+8
# unless the heap has reused that memory since. See exitrace.py.
source tests/wayland/exitrace.py
# glibc overwrites what is freed (0xa5...), so that freed memory read is seen as such.
set environment MALLOC_PERTURB_ 165
run
shell sleep 3
thread $held
printf "exitrace: dispatcher's private part %#lx, its post-event source %#lx\n", *(long *)($rdi + 8), *(long *)(*(long *)($rdi + 8) + 0x68)
continue
bt 12

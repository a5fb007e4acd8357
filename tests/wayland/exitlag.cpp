// Preloaded into the program by the compositor-gone case: the _exit with which the toolkit's
// Wayland plugin ends the process, once it sees its connection broken, lags first, so that the
// GUI thread goes on meanwhile as far as it can on a loaded machine.
#include <dlfcn.h>
#include <unistd.h>

#include <ctime>

// noreturn, as unistd.h declares it.
extern "C" void _exit(int status)
{
    const timespec lag {2, 0};
    nanosleep(&lag, nullptr);
    using Exit = void (*)(int);
    const auto real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "_exit"));
    real(status);
    __builtin_unreachable();
}

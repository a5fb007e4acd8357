// Preloaded into the program by the limit test: the monotonic clock advances in whole seconds,
// so that the window's clock reads exactly 15000 ms for a whole second of frames.
#include <ctime>
#include <dlfcn.h>

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
extern "C" int clock_gettime(clockid_t clock, struct timespec *time)
{
    using Real = int (*)(clockid_t, struct timespec *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, time);
    if (result == 0
        && (clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW
            || clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME))
        time->tv_nsec = 0;
    return result;
}

// Preloaded into the program by the X-server case: each write of the sound to the sound server
// lags 100 ms before it copies the samples, on the sound server's thread. The toolkit's exit(1) on
// losing its X server then nearly always finds that thread inside a write, which goes on to copy
// from the sound's sample once the exit-time destructors have freed it (README, Known
// behaviour). Only the toolkit calls it, through the procedure linkage table.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" int pa_stream_write(void *stream, const void *data, size_t bytes,
    void (*freeData)(void *), int64_t offset, int seek)
{
    const timespec lag {0, 100000000L}; // 100 ms
    nanosleep(&lag, nullptr);
    using Write = int (*)(void *, const void *, size_t, void (*)(void *), int64_t, int);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "pa_stream_write"));
    return real(stream, data, bytes, freeData, offset, seek);
}

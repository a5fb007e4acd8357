// Preloaded into the program by the limit test: the window's clock, QElapsedTimer::elapsed() as
// the program itself calls it, reads in whole steps (Bounds::steppedClockStep), so that the frame
// at exactly the limit is painted for a whole step and the first past it one step later. Every
// other clock keeps its time: the toolkit's timers (the unseen limit's among them) read the
// monotonic clock inside Qt Core, which binds its own calls to elapsed() directly; the sound's
// library calls none; and the calls that the toolkit's other libraries make pass through.
#include "bounds.h"

#include <QElapsedTimer>

#include <dlfcn.h>
#include <link.h>

#include <cstdint>

namespace {

struct Range
{
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
};

// The main program's executable segment: dl_iterate_phdr() reports the program first.
Range programCode()
{
    Range code;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t /*size*/, void *data) {
            auto *range = static_cast<Range *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &header = info->dlpi_phdr[i];
                if (header.p_type == PT_LOAD && (header.p_flags & PF_X)) {
                    range->from = info->dlpi_addr + header.p_vaddr;
                    range->to = range->from + header.p_memsz;
                }
            }
            return 1; // the program alone
        },
        &code);
    return code;
}

} // namespace

qint64 QElapsedTimer::elapsed() const noexcept
{
    using Real = qint64 (*)(const QElapsedTimer *);
    static const Real real
        = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZNK13QElapsedTimer7elapsedEv"));
    static const Range program = programCode();
    const qint64 elapsed = real(this);
    const auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (caller < program.from || caller >= program.to)
        return elapsed;
    return elapsed / Bounds::steppedClockStep * Bounds::steppedClockStep;
}

// The memory floor: how long one full-screen fill of a 32-bit frame buffer takes on this machine,
// the least a frame that repaints every pixel can cost.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    const long width = argc == 3 ? std::atol(argv[1]) : 0;
    const long height = argc == 3 ? std::atol(argv[2]) : 0;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: memfill WIDTH HEIGHT\n");
        return 2;
    }

    std::vector<std::uint32_t> buffer(width * height);
    const auto fill = [&buffer] {
        std::fill(buffer.begin(), buffer.end(), 0xffffffffU);
        // Keeps the stores: nothing reads the buffer afterwards.
        asm volatile("" : : "r"(buffer.data()) : "memory");
    };

    using Clock = std::chrono::steady_clock;
    fill(); // faults the pages in
    long fills = 0;
    const Clock::time_point start = Clock::now();
    Clock::duration took {};
    while (took < std::chrono::seconds(1)) {
        fill();
        ++fills;
        took = Clock::now() - start;
    }
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    std::printf(
        "%.4f ms per %ldx%ld fill (%ld fills in %.0f ms)\n", ms / fills, width, height, fills, ms);
    return 0;
}

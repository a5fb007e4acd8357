#ifndef FRAMEFAULT_H
#define FRAMEFAULT_H

// What is wrong with a frame the program committed, as the tap judges it and the checks read it:
// one list, and its words in the tap's lines.
#include <QLatin1String>
#include <QStringView>

#include <iterator>

enum class FrameFault {
    None,
    Buffer, // not a shared-memory buffer, or one destroyed before its commit
    Format, // a pixel format other than ARGB8888 or XRGB8888
    Size, // a buffer of another size than its window's (judged as a frame of its own size too)
    Scale, // a buffer scale other than its output's
    Alpha, // a pixel not opaque
    Colour, // a pixel neither white nor the disc's #aa0000
    Offcentre, // a true frame's disc, moved
    Shape, // anything else
    Unknown, // a word this list does not have
};

namespace FrameFaults {

// Each fault's word in the tap's lines, in the enum's order; None's is empty.
inline constexpr const char *words[]
    = {"", "buffer", "format", "size", "scale", "alpha", "colour", "offcentre", "shape", "unknown"};
static_assert(std::size(words) == std::size_t(FrameFault::Unknown) + 1);

inline QLatin1String word(FrameFault fault)
{
    return QLatin1String(words[int(fault)]);
}

inline FrameFault fromWord(QStringView text)
{
    for (int i = 0; i < int(FrameFault::Unknown); ++i) {
        if (text == QLatin1String(words[i]))
            return FrameFault(i);
    }
    return FrameFault::Unknown;
}

} // namespace FrameFaults

#endif // FRAMEFAULT_H

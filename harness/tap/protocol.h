#ifndef TAP_PROTOCOL_H
#define TAP_PROTOCOL_H

// The Wayland wire format as the tap reads it: a message's header and its arguments, by the
// signatures of libwayland-client's own interface tables and of the protocols wayland-protocols
// installs (tables.cmake lists them).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct wl_interface;
struct wl_message;

namespace Protocol {

// A message's header: the object it is sent to or from, the opcode and the whole size in bytes.
constexpr std::size_t headerSize = 8;
// libwayland's largest message (WL_MAX_MESSAGE_SIZE): its connections buffer no more.
constexpr std::size_t maxMessageSize = 4096;
// libwayland sends at most this many descriptors in one sendmsg (MAX_FDS_OUT in its
// connection.c, 1.21 to 1.23), so a recvmsg that has room for them never truncates one of its.
constexpr std::size_t maxDescriptors = 28;
// The first id a compositor gives the objects it creates.
constexpr std::uint32_t serverIdStart = 0xff000000;

struct Header
{
    std::uint32_t object = 0;
    std::uint16_t opcode = 0;
    std::uint16_t size = 0;
};

Header header(const std::uint8_t *data);

// The interface named `name`, or null where the tap has no table for it.
const wl_interface *find(std::string_view name);
// Every interface it has a table for, each once.
std::vector<const wl_interface *> interfaces();

// The opcode of `interface`'s request or event `name`, or -1.
int request(const wl_interface *interface, std::string_view name);
int event(const wl_interface *interface, std::string_view name);

struct Argument
{
    char type = 0; // the signature's letter: i u f s o n a h
    // i, u, f as sent; o and n the object's id; h the descriptor, which the caller owns.
    std::uint32_t value = 0;
    int fd = -1;
    bool null = false; // a null string or object
    // s's text without its terminator; an untyped n's interface name (its "sun" signature's s).
    std::string_view text;
    std::string_view array;
    // The interface a typed n creates, or an o names; null for an untyped n (see text).
    const wl_interface *interface = nullptr;
    std::uint32_t version = 0; // an untyped n's, its signature's u
};

// Reads the arguments of `message` from the whole message at `data` (its header included),
// taking a descriptor from `takeFd` for each h (-1: none is left). Returns what is wrong with
// it, or an empty string.
std::string parse(const std::uint8_t *data, std::size_t size, const wl_message &message,
    const std::function<int()> &takeFd, std::vector<Argument> &arguments);

} // namespace Protocol

#endif // TAP_PROTOCOL_H

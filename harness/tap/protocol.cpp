/*
 * Decodes Wayland messages against libwayland's interface tables. Interfaces are looked up by name
 * in a map built from the null-terminated table list, and an opcode is a message's position in its
 * interface's request or event array. A caller splits off the header first, then hands the whole
 * message and its wl_message to parse(), which walks the signature and the bytes side by side. The
 * only state kept is the map, and parsed text and arrays point into the caller's buffer.
 */
#include "tap/protocol.h"

#include <wayland-util.h>

#include <cstring>
#include <unordered_map>

// tables.cmake's list: libwayland-client's interfaces, then the protocols', null-terminated.
extern "C" {
extern const wl_interface *const waylandtap_interfaces[];
}

namespace Protocol {

namespace {

const std::unordered_map<std::string_view, const wl_interface *> &byName()
{
    // Built on the first call and kept for the process. The keys view the tables' own name
    // strings, and emplace keeps the first entry where a name occurs twice.
    static const std::unordered_map<std::string_view, const wl_interface *> names = [] {
        std::unordered_map<std::string_view, const wl_interface *> found;
        for (const wl_interface *const *each = waylandtap_interfaces; *each; ++each)
            found.emplace((*each)->name, *each);
        return found;
    }();
    return names;
}

int opcode(const wl_message *messages, int count, std::string_view name)
{
    for (int i = 0; i < count; ++i) {
        if (name == messages[i].name)
            return i;
    }
    return -1;
}

// Copied rather than cast, so `data` need not be aligned; the word is in the host's byte order, as
// Wayland sends it.
std::uint32_t word(const std::uint8_t *data)
{
    std::uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Bytes that a string or array of `length` takes on the wire, padded to a word.
std::size_t padded(std::uint32_t length)
{
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0. Widening first keeps a length
    // near 2^32 from wrapping to a small number.
    return (std::size_t(length) + 3) & ~std::size_t(3);
}

} // namespace

// Reads 8 bytes, which the caller must have. The second word holds the size above the opcode:
// 0x000c0001 is opcode 1, 12 bytes.
Header header(const std::uint8_t *data)
{
    Header header;
    header.object = word(data);
    const std::uint32_t second = word(data + 4);
    header.opcode = std::uint16_t(second & 0xffff);
    header.size = std::uint16_t(second >> 16);
    return header;
}

const wl_interface *find(std::string_view name)
{
    const auto found = byName().find(name);
    return found == byName().end() ? nullptr : found->second;
}

std::vector<const wl_interface *> interfaces()
{
    std::vector<const wl_interface *> all;
    for (const wl_interface *const *each = waylandtap_interfaces; *each; ++each)
        all.push_back(*each);
    return all;
}

int request(const wl_interface *interface, std::string_view name)
{
    // A null interface gives -1, so the result of find() can be passed on unchecked.
    return interface ? opcode(interface->methods, interface->method_count, name) : -1;
}

int event(const wl_interface *interface, std::string_view name)
{
    return interface ? opcode(interface->events, interface->event_count, name) : -1;
}

// On an error, `arguments` keeps what was read before it, descriptors already taken included.
std::string parse(const std::uint8_t *data, std::size_t size, const wl_message &message,
    const std::function<int()> &takeFd, std::vector<Argument> &arguments)
{
    arguments.clear();
    std::size_t at = headerSize;
    const auto past = [&](const char *what) {
        return std::string(what) + " past the end of " + message.name + " (" + message.signature
            + ", " + std::to_string(size) + " bytes)";
    };
    const auto read = [&](std::uint32_t &value) {
        if (at + 4 > size)
            return false;
        value = word(data + at);
        at += 4;
        return true;
    };
    bool nullable = false;
    int index = 0;
    for (const char *c = message.signature; *c; ++c) {
        if (*c == '?') {
            nullable = true;
            continue;
        }
        // Digits give the version that added the message and stand for no argument, so they must
        // not advance `index`.
        if (*c >= '0' && *c <= '9')
            continue;
        Argument argument;
        argument.type = *c;
        // `types` has one entry per argument, not per signature character, hence the separate
        // index.
        const wl_interface *type = message.types ? message.types[index] : nullptr;
        ++index;
        switch (*c) {
        case 'i':
        case 'u':
        case 'f':
            if (!read(argument.value))
                return past("an argument");
            break;
        case 'o':
            if (!read(argument.value))
                return past("an object");
            argument.null = argument.value == 0;
            if (argument.null && !nullable)
                return std::string("a null object for ") + message.name;
            argument.interface = type;
            break;
        case 'n':
            argument.interface = type;
            if (!read(argument.value))
                return past("a new object");
            if (argument.value == 0)
                return std::string("a new object of id 0 in ") + message.name;
            // An untyped new_id (wl_registry.bind) is signed "sun": the interface's name and
            // version come first.
            if (!type && arguments.size() >= 2 && arguments.at(arguments.size() - 2).type == 's'
                && arguments.back().type == 'u') {
                // For bind's "sun" the arguments so far are name, interface string and version, so
                // the string is second from the end and the version last.
                argument.text = arguments.at(arguments.size() - 2).text;
                argument.version = arguments.back().value;
            }
            break;
        case 's': {
            std::uint32_t length = 0;
            if (!read(length))
                return past("a string");
            if (length == 0) {
                if (!nullable)
                    return std::string("a null string for ") + message.name;
                argument.null = true;
                break;
            }
            // read() leaves `at` no larger than `size`, so the subtraction cannot wrap. The length
            // counts the terminator: "abcd" is sent as 5 and takes 8 bytes.
            if (padded(length) > size - at)
                return past("a string");
            const char *text = reinterpret_cast<const char *>(data + at);
            // The strlen also refuses a null byte inside the text.
            if (text[length - 1] != '\0' || std::strlen(text) != length - 1)
                return std::string("a string not ended by its terminator in ") + message.name;
            // A view into `data`: it is valid only as long as the caller's buffer is.
            argument.text = std::string_view(text, length - 1);
            at += padded(length);
            break;
        }
        case 'a': {
            std::uint32_t length = 0;
            if (!read(length) || padded(length) > size - at)
                return past("an array");
            argument.array = std::string_view(reinterpret_cast<const char *>(data + at), length);
            at += padded(length);
            break;
        }
        case 'h':
            argument.fd = takeFd();
            if (argument.fd < 0)
                return std::string("no descriptor for ") + message.name;
            break;
        default:
            return std::string("an unknown signature '") + message.signature + "' of "
                + message.name;
        }
        // A '?' covers just the argument that follows it.
        nullable = false;
        arguments.push_back(argument);
    }
    // Bytes after the arguments are left alone, as libwayland leaves them.
    return {};
}

} // namespace Protocol

#include "platform/link_targets.h"

#include <cstdint>
#include <cstring>

#include "platform/path_joining.h"

namespace platform {

namespace {

// The system's values (winnt.h), which other systems' headers lack.
constexpr std::uint32_t REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
constexpr std::uint32_t REPARSE_TAG_SYMLINK = 0xA000000Cu;
constexpr std::uint32_t SYMLINK_FLAG_RELATIVE = 1;

// The reparse data's fields in the order the system gives them (little-endian, as
// every Windows is): the tag, the data's length and a reserved field, then the names'
// offsets and lengths in bytes, counted from where the names start: after these
// fields, and after the flags that only a symbolic link has.
constexpr std::size_t NAME_FIELDS_AT = 8;
constexpr std::size_t JUNCTION_NAMES_AT = NAME_FIELDS_AT + 8;
constexpr std::size_t SYMLINK_FLAGS_AT = JUNCTION_NAMES_AT;
constexpr std::size_t SYMLINK_NAMES_AT = SYMLINK_FLAGS_AT + 4;

std::uint32_t little_endian(std::span<const unsigned char> data, std::size_t at, std::size_t bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;)
        value = value << 8 | data[at + i];
    return value;
}

bool starts_with_ignoring_case(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = text[i] >= u'a' && text[i] <= u'z' ? static_cast<char16_t>(text[i] - u'a' + u'A') : text[i];
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::u16string as_program_path(std::u16string_view system_path)
{
    if (!system_path.starts_with(u"\\??\\"))
        return system_path.starts_with(u'\\') ? u"\\\\?\\GLOBALROOT" + std::u16string(system_path)
                                              : std::u16string(system_path);
    const std::u16string_view rest = system_path.substr(4);
    if (rest.size() >= 2 && rest[1] == u':')
        return std::u16string(rest);
    if (starts_with_ignoring_case(rest, u"UNC\\"))
        return u"\\\\" + std::u16string(rest.substr(4));
    return u"\\\\?\\" + std::u16string(rest);
}

} // namespace

std::optional<std::u16string> reparse_target_of(std::span<const unsigned char> data, bool& relative)
{
    relative = false;
    if (data.size() < JUNCTION_NAMES_AT)
        return std::nullopt;
    const std::uint32_t tag = little_endian(data, 0, 4);
    std::size_t names_at = JUNCTION_NAMES_AT;
    if (tag == REPARSE_TAG_SYMLINK) {
        if (data.size() < SYMLINK_NAMES_AT)
            return std::nullopt;
        relative = (little_endian(data, SYMLINK_FLAGS_AT, 4) & SYMLINK_FLAG_RELATIVE) != 0;
        names_at = SYMLINK_NAMES_AT;
    } else if (tag != REPARSE_TAG_MOUNT_POINT) {
        return std::nullopt; // a kind the system does not follow to create a file
    }
    const std::size_t offset = little_endian(data, NAME_FIELDS_AT, 2);
    const std::size_t length = little_endian(data, NAME_FIELDS_AT + 2, 2);
    if (length % 2 != 0 || names_at + offset + length > data.size())
        return std::nullopt;
    std::u16string name(length / 2, u'\0');
    for (std::size_t i = 0; i < name.size(); ++i)
        name[i] = static_cast<char16_t>(little_endian(data, names_at + offset + 2 * i, 2));
    return relative ? name : as_program_path(name);
}

std::string link_target_path(std::string_view link, std::string_view target, bool relative)
{
    if (!relative)
        return std::string(target);
    if (!target.starts_with('\\') && !target.starts_with('/'))
        return std::string(link.substr(0, windows_name_start(link))) + std::string(target);
    const bool names_a_drive = link.size() >= 2 && link[1] == ':';
    return std::string(link.substr(0, names_a_drive ? 2 : 0)) + std::string(target);
}

} // namespace platform

/*
 * Works on path text alone, without asking the system: one function joins a name to a directory,
 * the other finds where a path's last name starts.
 */
#include "platform/path_joining.h"

namespace platform {

namespace {

constexpr std::string_view VERBATIM_PREFIX = "\\\\?\\";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_bare_drive(std::string_view directory)
{
    return directory.size() == 2 && is_ascii_letter(directory[0]) && directory[1] == ':';
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::size_t windows_name_start(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // A separator outranks the drive's colon: "D:\a" gives 3, not 2.
    if (separator != std::string_view::npos)
        return separator + 1;
    return path.size() >= 2 && is_bare_drive(path.substr(0, 2)) ? 2 : 0;
}

std::string join_path(std::string_view directory, std::string_view name, joining_rules rules)
{
    std::string path(directory);
    // Tested first, so a verbatim directory never gets the forward slash below.
    if (rules.verbatim_prefix && directory.starts_with(VERBATIM_PREFIX)) {
        if (!directory.ends_with('\\'))
            path += '\\';
    } else if (!(rules.bare_drive && is_bare_drive(directory)) &&
               !(rules.lone_root && directory.size() == 1 && is_separator(directory[0]))) {
        // Added even after a trailing separator: "data/" and "x" give "data//x".
        path += '/';
    }
    path += name;
    return path;
}

} // namespace platform

// Joining a name to a directory under a system's rules, for the platform's sources:
// pure, the same code on every system (path_joining.cpp), so that the Windows rules
// are tested wherever the tests run. path_in_directory (platform.h) is the contract
// the other rooms use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Where a system joins a name to a directory other than with a forward slash.
struct joining_rules {
    // After `\\?\` the system takes the path verbatim, without turning `/` into `\`:
    // such a directory is joined with a backslash, and one it already ends in is not
    // doubled (the system would not read `\\` as one separator there).
    bool verbatim_prefix = false;
    // A drive letter and a colon alone ("D:") name the current directory of that drive:
    // the name follows without a separator ("D:master"), not at the drive's root.
    bool bare_drive = false;
    // A separator alone ("\" or "/") is the root of the current drive: the name follows
    // it without another, since two leading separators would name a server on the
    // network, which nobody typed.
    bool lone_root = false;
};

inline constexpr joining_rules WINDOWS_JOINING{.verbatim_prefix = true, .bare_drive = true, .lone_root = true};

// `name` inside `directory` under `rules`; without any, the directory, '/' and the name.
std::string join_path(std::string_view directory, std::string_view name, joining_rules rules);

// Where the last name of a Windows path begins: after its last separator ('/' or '\'),
// or after the colon of a bare drive ("D:master"); 0 where it has neither.
std::size_t windows_name_start(std::string_view path);

} // namespace platform

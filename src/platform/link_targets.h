// Where a Windows symbolic link or junction leads, for the platform's sources: pure,
// the same code on every system (link_targets.cpp), so that the rules are tested
// wherever the tests run; platform_windows.cpp reads the link's data from the system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A link's target as its reparse data holds it (what FSCTL_GET_REPARSE_POINT gives:
// a symbolic link's or a junction's, their names in UTF-16): the substitute name, the
// one the system follows, in the form a program gives ("\??\C:\data" as "C:\data",
// "\??\UNC\server\share" as "\\server\share", a volume or device the system names only
// so behind \\?\). `relative` tells a symbolic link's target that is taken from the
// link's folder. nullopt for another kind of reparse point, or data cut short.
std::optional<std::u16string> reparse_target_of(std::span<const unsigned char> data, bool& relative);

// The path of a link's target (UTF-8) as reached from where `link` is reached: an
// absolute one as it is, a relative one after the link's folder, and one that starts
// with a separator after the link's drive (the working directory's where the link's
// path names none).
std::string link_target_path(std::string_view link, std::string_view target, bool relative);

} // namespace platform

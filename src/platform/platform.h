// What differs between systems beside the system seam (system.h): the process's
// start-up, its argument and how a name is joined to a directory. One source per
// system (platform_posix.cpp, platform_windows.cpp), chosen by the build; the readers,
// the writer and the run driver hold no system-specific code of their own.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.h"

namespace platform {

// Prepares the process before anything else runs: called first in main, never by
// run_conversion (which the in-process fuzzer calls for every input). Each standard
// stream the program was started without (a closed descriptor 0, 1 or 2) is opened on
// the null device first, so that no file of the run can take its place and receive the
// console's lines. Where the system has them, SIGPIPE and SIGXFSZ are ignored: a
// console that went away fails its writes (which the run does not count as lost)
// instead of ending the run, and a write beyond the file-size limit fails and is
// reported. False where a missing standard stream could not be opened; the run must
// not start then.
bool start_process();

// The program's first argument (the data directory), or nullptr where there is none.
// On POSIX it is argv[1] as it came. On Windows it is read from the UTF-16 command line
// and given in UTF-8, so that no code page stands between what was typed and the paths
// built from it; a UTF-16 unit that no UTF-8 can hold (a lone surrogate) gives bytes
// that are not UTF-8 either, which every open then refuses.
const char* first_argument(int argc, char** argv);

// `name` inside `directory`: the directory unchanged, a forward slash, then the name.
// Windows joins by its own rules (path_joining.h).
std::string path_in_directory(const std::string& directory, std::string_view name);

} // namespace platform

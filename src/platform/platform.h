// Where the program meets the operating system: opening files by name, a file's
// identity, console output and the process's start-up. One source per system
// (platform_posix.cpp, platform_windows.cpp), chosen by the build; the readers, the
// writer and the run driver hold no system-specific code of their own.
//
// Streams are std::FILE*, so the readers, the writer and the tests work on any stream.
// Their buffering is chosen here, where they are opened (C allows it only before the
// first read or write).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Prepares the process before anything else runs: called first in main, never by
// run_conversion (which the in-process fuzzer calls for every input). Each standard
// stream the program was started without (a closed descriptor 0, 1 or 2) is opened on
// the null device first, so that no file of the run can take its place and receive the
// console's lines. Where the system has them, SIGPIPE and SIGXFSZ are ignored: a
// console that went away fails its writes (which are not reported) instead of ending
// the run, and a write beyond the file-size limit fails and is reported. False where a
// missing standard stream could not be opened; the run must not start then.
bool start_process();

// `name` inside `directory`, as the data directory's paths are built: the directory
// unchanged, a forward slash, then the name.
std::string path_in_directory(const std::string& directory, std::string_view name);

enum class buffering {
    stream, // the C library's buffer: for small reads (the master file's records)
    none    // for readers that move whole blocks themselves, which a stream buffer
            // would only copy once more
};

// Why a file could not be opened: a fault of the file (absent, not permitted, ...), or
// of the run (no descriptor or memory left, which every later file would meet too).
enum class open_failure {
    none,
    unavailable,
    lack_of_resources
};

// Opens a file of the data directory for binary reading. The name is tried exactly as
// written first. Where the system tells letter case apart and no directory entry of
// that name exists at all, the entry of the same directory whose name equals the last
// component of `path` ignoring ASCII letter case is opened instead (the first in byte
// order where several do): directories copied from DOS and Windows hold MASTER and
// F1.DAT where the program builds master and F1.DAT. A file that exists but cannot be
// opened stays a failure. Returns nullptr where nothing could be opened, and tells why
// in `failure` (none where it opened).
std::FILE* open_data_file(const std::string& path, buffering how, open_failure& failure);

// Opens `name` in the working directory for binary writing, creating it where it does
// not exist, WITHOUT emptying it: the caller may look at the file before it changes a
// byte, then call truncate_export_file. Other processes may open it meanwhile. Returns
// nullptr where it cannot be opened.
std::FILE* open_export_file(const char* name);

// Empties a file from open_export_file (a regular file; a device or a pipe is left as
// it is, having nothing to empty). False where the system refuses.
bool truncate_export_file(std::FILE* file);

// What tells two open files apart: on POSIX the device and the inode, on Windows the
// volume serial number and the file index.
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool regular_file = false; // a regular file, not a device, pipe or directory

    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of an open stream; nullopt where the system cannot tell it.
std::optional<file_identity> identity_of(std::FILE* file);

// Writes the bytes of one console line (the caller adds the line break). Failures are
// not reported: the console only reports on the export, which is the product.
void write_console(std::FILE* console, std::string_view text);

} // namespace platform

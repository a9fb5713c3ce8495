// Where the program meets the operating system: opening files by name, a file's
// identity, console output and the process's start-up. One source per system
// (platform_posix.cpp, platform_windows.cpp), chosen by the build; the readers, the
// writer and the run driver hold no system-specific code of their own.
//
// Streams are std::FILE*, so the readers, the writer and the tests work on any stream.
// Their buffering is chosen here, where they are opened (C allows it only before the
// first read or write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Prepares the process before anything else runs: called first in main, never by
// run_conversion (which the in-process fuzzer calls for every input). Each standard
// stream the program was started without (a closed descriptor 0, 1 or 2) is opened on
// the null device first, so that no file of the run can take its place and receive the
// console's lines. Where the system has them, SIGPIPE and SIGXFSZ are ignored: a
// console that went away fails its writes (which write_console does not count as lost)
// instead of ending the run, and a write beyond the file-size limit fails and is
// reported. False where a
// missing standard stream could not be opened; the run must not start then.
bool start_process();

// Makes sure the calling thread's stack holds `bytes` more below the caller's frame,
// by touching them now: where the system's stack limit (`ulimit -s`) leaves less, the
// need is met here, at a moment the caller chooses, rather than at some later call
// that cannot stop cleanly. False where the stack cannot grow that far (the fault is
// caught; nothing else changes). Where a stack cannot be short of its size (Windows
// reserves a thread's whole stack at its start), true.
bool reserve_stack(std::size_t bytes);

// How many more files, up to `wanted`, the process could have open at once now: so
// many descriptors are taken and given back at once, so that a run can learn before it
// touches its export whether a descriptor limit (`ulimit -n`) would stop it halfway.
// `wanted` where the system cannot tell, and on Windows, which has no such small limit.
unsigned spare_descriptors(unsigned wanted);

// The processors this process may run on (its affinity, where the system keeps one, so
// that a run restricted to two processors counts two); at least 1.
unsigned usable_processors();

// A thread of the process, started by start_thread. The object must stay where it is
// until join_thread returns: the new thread reads what to run from it.
struct thread {
    std::uintptr_t native = 0; // the system's handle of the thread
    void (*run)(void*) = nullptr;
    void* argument = nullptr;
};

// Starts a thread that calls run(argument), with a stack of `stack_bytes` (raised to the
// least the system allows): the only memory it takes is that stack and the system's
// record of the thread, both before it returns. Never throws; false where the system
// cannot start one (no memory or no thread left), and nothing then runs.
bool start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes);

// Waits until a thread from start_thread has returned, and lets its resources go.
void join_thread(thread& started);

// Keeps `started` off the processor the caller runs on now, where the process may use
// others: a thread started by another may be placed on its processor and stay there,
// the two taking turns while another processor idles. Nothing where the system gives
// no such control or the process has one processor.
void keep_off_callers_processor(const thread& started);

// The program's first argument (the data directory), or nullptr where there is none.
// On POSIX it is argv[1] as it came. On Windows it is read from the UTF-16 command line
// and given in UTF-8, so that no code page stands between what was typed and the paths
// built from it; a UTF-16 unit that no UTF-8 can hold (a lone surrogate) gives bytes
// that are not UTF-8 either, which every open then refuses.
const char* first_argument(int argc, char** argv);

// `name` inside `directory`, as the data directory's paths are built: the directory
// unchanged, a forward slash, then the name. Windows joins by its own rules
// (path_joining.h).
std::string path_in_directory(const std::string& directory, std::string_view name);

enum class buffering {
    stream, // the C library's buffer: for small reads (the master file's records)
    none    // for readers that move whole blocks themselves from the start to the end,
            // which a stream buffer would only copy once more; where the system takes
            // the hint, it is told that the file is read in sequence (more read-ahead)
};

// The names in directories as listed once, for the letter-case fallback of
// open_data_file: each directory is listed at most once in the object's life, the first
// time a name in it is looked for in another case. One per run, so that files added or
// renamed between runs are seen by the next; entries in another case that appear during
// the run after their directory was listed are not. On POSIX it also holds the first
// directory a file is opened or looked up in through it (the data directory) open from
// then on: its files are opened relative to it, so that no path built in it is too
// long for the system, however long the directory's own. What it keeps is made at its
// first use (std::bad_alloc where no memory is left, as for a path).
struct directory_state; // the platform's own (directory_state.h)

class directory_names {
public:
    directory_names() noexcept;
    ~directory_names();
    directory_names(const directory_names&) = delete;
    directory_names& operator=(const directory_names&) = delete;

private:
    friend directory_state& state_of(directory_names& names);
    std::unique_ptr<directory_state> state_; // made at its first use
};

// Why a file could not be opened: the file is not there or the user may not read it
// (its data was never readable), the run is short of something (no descriptor or memory
// left, which every later file would meet too), another program holds the file without
// sharing it (its data is there and another run could read it), or the system failed to
// open a file that is there (a disk or a server that failed: its data is lost to this
// run). Which of the system's errors is which stands beside each system's open. Every
// call below that opens a file or looks one up gives what it found, or nothing
// (nullptr, nullopt); those of a data file, whose caller must tell why, give an
// open_failure beside it.
enum class open_failure {
    none,
    unavailable,             // not there, or not permitted: nothing readable is lost
    lack_of_resources,
    held_by_another_program,
    failed                   // there, but the system could not open it (EIO, ESTALE, ...)
};

// Opens a file of the data directory for binary reading. The name is tried exactly as
// written first. Where no directory entry of that name exists at all, the entry of the
// same directory whose name equals the last component of `path` ignoring ASCII letter
// case is opened instead (the first in byte order where several do), as `names` lists
// it: directories copied from DOS and Windows hold MASTER and F1.DAT where the program
// builds master and F1.DAT. That matters where the directory tells letter case apart:
// on POSIX systems, and on Windows in folders marked case-sensitive and on shares that
// are. An ordinary Windows folder has found the name in any case already: it is not
// read where it says it ignores case, else listed once a run where a file is missing.
// A file that exists but cannot be opened stays a failure. On POSIX the file is opened
// relative to its directory, held open by `names` (see there), so that a path longer
// than the system takes is no failure; where even that is refused (or the directory
// cannot be held and the whole path is too long), the failure is the run's
// (lack_of_resources). Returns nullptr where nothing could be opened, and tells why in
// `failure` (none where it opened).
std::FILE* open_data_file(const std::string& path, buffering how, directory_names& names, open_failure& failure);

// Opens `name` in the working directory for binary writing, creating it where it does
// not exist, WITHOUT emptying it: the caller may look at the file before it changes a
// byte, then call truncate_export_file. Other processes may open it meanwhile. Returns
// nullptr where it cannot be opened.
std::FILE* open_export_file(const char* name);

// Empties a file from open_export_file (a regular file; a device or a pipe is left as
// it is, having nothing to empty). False where the system refuses.
bool truncate_export_file(std::FILE* file);

// Asks the file system to set aside the blocks of bytes [offset, offset + bytes) of a
// regular file from open_export_file, without changing its size or its bytes, so that
// the writes that follow find them given instead of claiming each block as it comes
// (Linux: fallocate with FALLOC_FL_KEEP_SIZE; never by writing zeros, as
// posix_fallocate does where the file system cannot; not on Windows, see there). Only
// a hint: false where the system or the file system refuses it (a full disk
// included), and nothing has changed then; a full disk is for the writes to report.
bool give_blocks_ahead(std::FILE* file, std::uint64_t offset, std::uint64_t bytes);

// Lets the blocks past `length` go that give_blocks_ahead set aside, where `length` is
// the size of the file (all of it written, the stream unbuffered): the file ends where
// its bytes do. False where the system refuses.
bool trim_blocks_past(std::FILE* file, std::uint64_t length);

enum class lock_result {
    locked,     // held by this process until the file is closed
    taken,      // another process holds it
    unsupported // the file system keeps no such locks; nothing is held
};

// Takes an exclusive advisory lock on a file from open_export_file, without waiting.
// On POSIX both kinds: a flock and a POSIX record lock of the whole file (one of its
// open file description where the system has such locks, so that closing another
// descriptor of the file cannot drop it); `taken` where another process holds either.
// It binds only programs that ask for a lock: others may still open, read and write
// the file while it is held. Closing the file releases it.
lock_result lock_export_file(std::FILE* file);

// What tells two open files apart: on POSIX the device and the inode, on Windows the
// volume serial number and the file id (see platform_windows.cpp for where the file
// system gives none that can be used).
struct file_identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool regular_file = false;   // a regular file, not a device, pipe or directory
    std::uint64_t file_high = 0; // the upper half of a 128-bit file id; 0 where ids are shorter
    // A key of the file that no drive letter changes, where `file` is the file system's
    // own id: on Windows its creation time. 0 where there is none, as on POSIX. Windows
    // may report one file under two volumes: two drive letters or shares reaching one
    // folder of a server each give their own serial (and under wine each drive is a
    // volume of its own, and a descriptor a Unix shell gave the program none).
    std::uint64_t drive_free_key = 0;
    // A second key of a regular file, for where one file shows two numbers or two
    // devices: a FUSE layer without stable inode numbers gives each name of a file its
    // own, an overlay or a second mount of one folder another device. On POSIX its size
    // and its modification and change times (ns since the epoch), which every way to
    // the file reports alike; not told on Windows, whose drive-free key does this. An
    // empty file has none: files are stamped by a clock of coarse ticks (milliseconds),
    // and every empty file made in one tick, as a shell's redirections make them,
    // agrees with every other.
    bool times_told = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    // The same file, however it was reached (the kind of handle plays no part): the
    // same id on the same volume, or on volumes that differ, the same drive-free key;
    // or, for two non-empty regular files whose numbers differ, the same second key.
    // Times agree within a microsecond, as a layer between may round them. Its cost:
    // two files of one size written in the same tick of the clock (a directory copied
    // in one go, files of equal length) are taken for one, which refuses them rather
    // than let a run write into a file it reads.
    friend bool operator==(const file_identity& a, const file_identity& b)
    {
        if (a.file == b.file && a.file_high == b.file_high &&
            (a.volume == b.volume || (a.drive_free_key != 0 && a.drive_free_key == b.drive_free_key)))
            return true;
        return a.times_told && b.times_told && a.regular_file && b.regular_file && a.size == b.size && a.size != 0 &&
               within_a_microsecond(a.modified_ns, b.modified_ns) && within_a_microsecond(a.changed_ns, b.changed_ns);
    }

private:
    static constexpr bool within_a_microsecond(std::int64_t a, std::int64_t b)
    {
        return (a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                      : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)) < 1000;
    }
};

// The identity of an open stream; nullopt where the system cannot tell it.
std::optional<file_identity> identity_of(std::FILE* file);

// The identity of the file that open_data_file(path, how, names, failure) would open
// now, by the same rule of letter case, found without opening it where the system can
// (so that a named pipe or a device is neither waited on nor disturbed). nullopt where
// there is no such file or its identity cannot be told; `failure` then says why, as
// open_data_file would (none where found).
std::optional<file_identity> identity_of_data_file(const std::string& path, directory_names& names,
                                                   open_failure& failure);

// Tells the system that the first `bytes` of the file open_data_file(path, how, names,
// failure) would open are to be read soon, so that it may read them from the disk while
// other files are read (POSIX_FADV_WILLNEED). For regular files only: the caller names
// only those that identity_of_data_file found regular, since opening a device may
// disturb it (a pipe that took the file's place since is not waited on). A file whose
// first byte is in the page cache already is taken to be there whole and not named:
// true then. Only a hint: nothing where the system takes none, and no failure is told,
// since none changes what is read.
bool read_ahead(const std::string& path, std::uint64_t bytes, directory_names& names);

// While one of these lives (one at a time), read_ahead hands each hint it gives to a
// thread of its own: the system submits the reads while the hint is given, which would
// otherwise hold up the caller for as long as the disk's queue is full. The caller still
// opens each file and closes it, in its own order: its descriptor is closed once the
// hint was given and READ_AHEAD_HELD newer ones were handed over, or when this ends.
// So up to READ_AHEAD_HELD more files stay open while the walk opens its own, and only
// where the descriptor limit leaves plenty. Its stack and a small record of its state
// are all it takes, so make it before the export; where they cannot be had, or the
// system takes no hints, read_ahead gives them itself, as without one. Ending waits
// for the hints in hand.
struct read_ahead_state; // the platform's own
class read_ahead_thread {
public:
    read_ahead_thread() noexcept;
    ~read_ahead_thread();
    read_ahead_thread(const read_ahead_thread&) = delete;
    read_ahead_thread& operator=(const read_ahead_thread&) = delete;

    static constexpr unsigned READ_AHEAD_HELD = 4;

private:
    read_ahead_state* state_ = nullptr; // where the thread runs
};

// The identity of the file `name` (in the working directory where it is relative)
// names now, as open_export_file would reach it, without creating or opening it where
// the system can; nullopt where there is none or it cannot be told.
std::optional<file_identity> identity_of_named_file(const char* name);

// Where `name` (in the working directory where it is relative) is a symbolic link that
// names no file, the path an open that creates it would create (through a chain of
// links, the last one's target); the empty path where the system shows that such a
// link is there but not where it leads (a Unix link under wine), which may be a file
// the run reads; nullopt where it is no such link (a file, a link to one, nothing at
// all) or that cannot be told.
std::optional<std::string> dangling_link_target(const char* name);

// Writes the bytes of one console line (the caller adds the line break), whole: a
// write cut short or interrupted is resumed, and a full non-blocking pipe is waited on
// until its reader takes more. False where the text could not be written for any
// reason but a reader that is gone (a closed pipe: `| head` that has read its fill; a
// closed socket or a TCP connection its peer reset: EPIPE or ECONNRESET on POSIX).
// On Windows, where `console` is a console window, the text is shown through its UTF-16
// interface: UTF-8 sequences as their characters, other bytes (a master file's names
// are in whatever code page wrote them) as the console's code page reads them, a
// double-byte one's pairs included (console_text.h). Anywhere else, and on every POSIX
// system, the bytes go out unchanged.
bool write_console(std::FILE* console, std::string_view text);

} // namespace platform

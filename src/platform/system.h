// The one seam between a run and the operating system: every call a run makes to it
// (memory, directories, files, the standard streams, threads) is a verb of `system`,
// named for what it does to any file, never for this program's. Each verb returns one
// `status`, which carries the system's own error beside what it means; what a status
// means to a run (a line, an exit status) is the run driver's, told in one place.
//
// native_system() is the system the program runs on, one source per system
// (platform_posix.cpp, platform_windows.cpp). system_wrapper forwards every verb to
// another system: a test or a fuzzer overrides the verbs it wants to fail or watch
// (the fault loop fails each call in turn), the rest reach the real system.
//
// The verbs hold no state of a run: open handles are the caller's to close. Calls on
// one handle come from one thread at a time; different handles may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// What a call came to. Which of the system's errors is which stands beside each
// system's verbs; `error` keeps the system's own.
enum class outcome : std::uint8_t {
    ok,
    end,             // a read found the end of the file; a write, a reader that is gone
                     // (a closed pipe or socket)
    not_there,       // no such file or directory, or a directory on the way is none
    not_permitted,   // it is there, but the user may not do this to it
    io_error,        // the system failed on a file that is there (a disk or a server):
                     // what it holds is lost to this call
    lacks_resources, // no descriptor, memory or room for the path was left: every later
                     // call would meet it too
    held_by_another, // another program holds the file (a lock, a sharing violation)
    refused,         // not done for this kind of file or on this file system; nothing
                     // changed (a hint not taken, a lock not kept, a pipe not emptied)
};

struct status {
    outcome kind = outcome::ok;
    int error = 0; // errno on POSIX, the Windows error code; 0 where none

    constexpr bool ok() const { return kind == outcome::ok; }
    friend constexpr bool operator==(const status& a, const status& b) { return a.kind == b.kind; }
};

inline constexpr status OK{};

// A file or directory as the system holds it open: a descriptor on POSIX, a HANDLE on
// Windows. NO_HANDLE where none is open.
using native_handle = std::intptr_t;
inline constexpr native_handle NO_HANDLE = -1;

// A directory held open so that names in it are opened relative to it (on POSIX, where
// the system allows: no path built in it is then too long, however long the directory's
// own), and the path it was given by, from which the system builds whole paths where
// it holds none (Windows, or a directory that could not be held).
struct directory {
    std::string path;
    native_handle held = NO_HANDLE;
};

// How a file opened for reading is read.
enum class reading {
    in_sequence, // from the start to the end in large reads (the system is told to read ahead)
    for_a_hint   // not read at all, only named to the system (a pipe is not waited on)
};

// The process's standard streams a run writes to.
enum class standard_stream { output, error };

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
    std::uint64_t size = 0; // of a regular file, on every system (0 for any other)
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

// A thread of the process, started by system::start_thread. The object must stay where
// it is until join_thread returns: the new thread reads what to run from it.
struct thread {
    std::uintptr_t native = 0; // the system's handle of the thread
    void (*run)(void*) = nullptr;
    void* argument = nullptr;
};

class system {
public:
    virtual ~system() = default;

    // ---- memory -------------------------------------------------------------------

    // `bytes` of memory aligned for any object, which std::free releases; nullptr where
    // none can be had. Never throws (memory.h builds on it).
    virtual void* obtain(std::size_t bytes) noexcept = 0;

    // Makes sure the calling thread's stack holds `bytes` more below the caller's
    // frame, by touching them now: where the system's stack limit (`ulimit -s`) leaves
    // less, the need is met here, at a moment the caller chooses, rather than at some
    // later call that cannot stop cleanly. lacks_resources where the stack cannot grow
    // that far (the fault is caught; nothing else changes). Where a stack cannot be
    // short of its size (Windows reserves a thread's whole stack at its start), ok.
    virtual status reserve_stack(std::size_t bytes) noexcept = 0;

    // How many more files, up to `wanted`, the process could have open at once now: so
    // many descriptors are taken and given back at once, so that a caller can learn
    // before it starts whether a descriptor limit (`ulimit -n`) would stop it halfway.
    // `wanted` where the system cannot tell, and on Windows, which has no such small limit.
    virtual unsigned spare_descriptors(unsigned wanted) noexcept = 0;

    // ---- threads ------------------------------------------------------------------

    // The processors this process may run on (its affinity, where the system keeps one,
    // so that a run restricted to two processors counts two); at least 1.
    virtual unsigned usable_processors() noexcept = 0;

    // Starts a thread that calls run(argument), with a stack of `stack_bytes` (raised to
    // the least the system allows): the only memory it takes is that stack and the
    // system's record of the thread, both before it returns. Where it fails
    // (lacks_resources: no memory or no thread left), nothing runs.
    virtual status start_thread(thread& started, void (*run)(void*), void* argument,
                                std::size_t stack_bytes) noexcept = 0;

    // Waits until a thread from start_thread has returned, and lets its resources go.
    virtual void join_thread(thread& started) noexcept = 0;

    // Keeps `started` off the processor the caller runs on now, where the process may
    // use others: a thread started by another may be placed on its processor and stay
    // there, the two taking turns while another processor idles. Nothing where the
    // system gives no such control or the process has one processor.
    virtual void keep_off_callers_processor(const thread& started) noexcept = 0;

    // ---- directories --------------------------------------------------------------

    // Opens `path` as a directory to open names in (`held`); on Windows, and where the
    // system cannot hold it, ok with NO_HANDLE: names are then opened by whole paths.
    // Only the names are opened through it: it needs no permission to list the directory.
    virtual status open_directory(const std::string& path, native_handle& held) noexcept = 0;

    // Every name in the directory but "." and "..", each followed by a NUL, in the
    // order the system lists them. A listing that fails partway gives nothing. On
    // Windows a folder that ignores letter case lists nothing (ok): every name is
    // found in any case there already.
    virtual status list(const directory& in, std::string& names) noexcept = 0;

    // Whether the directory holds an entry `name` at all (a symbolic link that leads
    // nowhere counts): ok, or not_there.
    virtual status has_entry(const directory& in, std::string_view name) noexcept = 0;

    // The identity of the file `name` names in the directory, following links as an
    // open does, found without opening it where the system can (so that a named pipe
    // or a device is neither waited on nor disturbed).
    virtual status look_up(const directory& in, std::string_view name, file_identity& found) noexcept = 0;

    // Opens `name` in the directory for binary reading.
    virtual status open_to_read(const directory& in, std::string_view name, reading how,
                                native_handle& opened) noexcept = 0;

    // ---- names in the working directory (where relative) --------------------------

    // The identity of the file `name` names now, following links, without creating or
    // opening it where the system can.
    virtual status look_up_name(const std::string& name, file_identity& found) noexcept = 0;

    // Opens `name` for binary writing, creating it where it does not exist, WITHOUT
    // emptying it: the caller may look at the file before it changes a byte. Other
    // processes may open it meanwhile.
    virtual status open_to_write(const std::string& name, native_handle& opened) noexcept = 0;

    // Where `name` is a symbolic link that names no file, the path an open that creates
    // it would create (through a chain of links, the last one's target), or the empty
    // path where the system shows that such a link is there but not where it leads (a
    // Unix link under wine); nullopt where it is no such link (a file, a link to one,
    // nothing at all). Not ok only where that cannot be told.
    virtual status dangling_link_target(const std::string& name, std::optional<std::string>& target) noexcept = 0;

    // ---- open files ---------------------------------------------------------------

    // Reads up to into.size() bytes at the file's position, in one call to the system
    // (a pipe or a slow device may give fewer before its end): ok with `got` > 0, or
    // end with `got` == 0. An interrupted call is resumed.
    virtual status read(native_handle file, std::span<unsigned char> into, std::size_t& got) noexcept = 0;

    // Writes all of `bytes` at the file's position: a write cut short or interrupted is
    // resumed, and a full non-blocking pipe is waited on until its reader takes more.
    // `written` tells how many reached the file, all of them where ok (a file-size
    // limit takes the bytes up to it before the write that fails). end where the
    // reader is gone (a closed pipe or socket).
    virtual status write(native_handle file, std::span<const unsigned char> bytes, std::size_t& written) noexcept = 0;

    // Closes a handle of open_to_read, open_to_write or open_directory. Not ok where the
    // system reports a failure (an NFS write that failed at last): the handle is closed
    // nonetheless.
    virtual status close(native_handle file) noexcept = 0;

    // The identity of an open file.
    virtual status identity_of(native_handle file, file_identity& found) noexcept = 0;

    // Takes an exclusive advisory lock on a file, without waiting: held_by_another
    // where another process holds it, refused where the file system keeps no such
    // locks (nothing is held). Closing the file releases it. On POSIX both kinds: a
    // flock and a POSIX record lock of the whole file (one of its open file description
    // where the system has such locks, so that closing another descriptor of the file
    // cannot drop it). It binds only programs that ask for a lock.
    virtual status lock(native_handle file) noexcept = 0;

    // Sets the size of a regular file to `length`, letting go of every block past it
    // (also those give_blocks_ahead set aside, where the size does not change).
    virtual status truncate(native_handle file, std::uint64_t length) noexcept = 0;

    // Asks the file system to set aside the blocks of bytes [offset, offset + bytes) of
    // a regular file, without changing its size or its bytes, so that the writes that
    // follow find them given (Linux: fallocate with FALLOC_FL_KEEP_SIZE; never by
    // writing zeros). Only a hint: refused where the system or the file system does not
    // take it (a full disk included), and nothing has changed then.
    virtual status give_blocks_ahead(native_handle file, std::uint64_t offset, std::uint64_t bytes) noexcept = 0;

    // Whether the first byte of a file is in the page cache already, asked without
    // waiting for the disk: refused where that cannot be told.
    virtual status starts_in_page_cache(native_handle file, bool& cached) noexcept = 0;

    // Tells the system that the first `bytes` of the file are to be read soon
    // (POSIX_FADV_WILLNEED), so that it reads them from the disk meanwhile. The system
    // may take its time: it submits the reads while the hint is given. Refused where
    // the system takes no such hint.
    virtual status hint_read_soon(native_handle file, std::uint64_t bytes) noexcept = 0;

    // ---- the standard streams -----------------------------------------------------

    // Writes one piece of text to standard output or standard error, whole, as write()
    // does. On Windows, where the stream is a console window, the text is shown through
    // its UTF-16 interface: UTF-8 sequences as their characters, other bytes (a master
    // file's names are in whatever code page wrote them) as the console's code page
    // reads them (console_text.h). Anywhere else the bytes go out unchanged.
    virtual status write_standard(standard_stream stream, std::string_view text) noexcept = 0;

    // The identity of standard output or standard error.
    virtual status identity_of_standard(standard_stream stream, file_identity& found) noexcept = 0;
};

// The system the program runs on.
system& native_system() noexcept;

// Forwards every verb to `inner`; a derived class overrides the verbs it changes.
class system_wrapper : public system {
public:
    explicit system_wrapper(system& inner) : inner_(inner) {}

    void* obtain(std::size_t bytes) noexcept override { return inner_.obtain(bytes); }
    status reserve_stack(std::size_t bytes) noexcept override { return inner_.reserve_stack(bytes); }
    unsigned spare_descriptors(unsigned wanted) noexcept override { return inner_.spare_descriptors(wanted); }
    unsigned usable_processors() noexcept override { return inner_.usable_processors(); }
    status start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes) noexcept override
    {
        return inner_.start_thread(started, run, argument, stack_bytes);
    }
    void join_thread(thread& started) noexcept override { inner_.join_thread(started); }
    void keep_off_callers_processor(const thread& started) noexcept override
    {
        inner_.keep_off_callers_processor(started);
    }
    status open_directory(const std::string& path, native_handle& held) noexcept override
    {
        return inner_.open_directory(path, held);
    }
    status list(const directory& in, std::string& names) noexcept override { return inner_.list(in, names); }
    status has_entry(const directory& in, std::string_view name) noexcept override
    {
        return inner_.has_entry(in, name);
    }
    status look_up(const directory& in, std::string_view name, file_identity& found) noexcept override
    {
        return inner_.look_up(in, name, found);
    }
    status open_to_read(const directory& in, std::string_view name, reading how,
                        native_handle& opened) noexcept override
    {
        return inner_.open_to_read(in, name, how, opened);
    }
    status look_up_name(const std::string& name, file_identity& found) noexcept override
    {
        return inner_.look_up_name(name, found);
    }
    status open_to_write(const std::string& name, native_handle& opened) noexcept override
    {
        return inner_.open_to_write(name, opened);
    }
    status dangling_link_target(const std::string& name, std::optional<std::string>& target) noexcept override
    {
        return inner_.dangling_link_target(name, target);
    }
    status read(native_handle file, std::span<unsigned char> into, std::size_t& got) noexcept override
    {
        return inner_.read(file, into, got);
    }
    status write(native_handle file, std::span<const unsigned char> bytes, std::size_t& written) noexcept override
    {
        return inner_.write(file, bytes, written);
    }
    status close(native_handle file) noexcept override { return inner_.close(file); }
    status identity_of(native_handle file, file_identity& found) noexcept override
    {
        return inner_.identity_of(file, found);
    }
    status lock(native_handle file) noexcept override { return inner_.lock(file); }
    status truncate(native_handle file, std::uint64_t length) noexcept override
    {
        return inner_.truncate(file, length);
    }
    status give_blocks_ahead(native_handle file, std::uint64_t offset, std::uint64_t bytes) noexcept override
    {
        return inner_.give_blocks_ahead(file, offset, bytes);
    }
    status starts_in_page_cache(native_handle file, bool& cached) noexcept override
    {
        return inner_.starts_in_page_cache(file, cached);
    }
    status hint_read_soon(native_handle file, std::uint64_t bytes) noexcept override
    {
        return inner_.hint_read_soon(file, bytes);
    }
    status write_standard(standard_stream stream, std::string_view text) noexcept override
    {
        return inner_.write_standard(stream, text);
    }
    status identity_of_standard(standard_stream stream, file_identity& found) noexcept override
    {
        return inner_.identity_of_standard(stream, found);
    }

private:
    system& inner_;
};

} // namespace platform

/*
 * Stands between a run and the real system, counting calls by class and making one planned call
 * fail. A verb that has a call class goes through fails_now, which numbers the call and decides
 * whether it is the planned one; failure() then gives the status to return. Calls on open files
 * are checked against open_, which the opening verbs fill and close empties, and what does not fit
 * is added to misuse_ while the call goes on. The standard streams end in strings and never reach
 * the inner system. Since mutex_ is not recursive, a verb must release it before calling
 * fails_now, check_open or note_opened.
 */
#include "support/failing_system.h"

#include <cerrno>
#include <cstdint>

namespace test_support {

namespace {

using platform::native_handle;
using platform::NO_HANDLE;
using platform::outcome;
using platform::status;

// Indexed by the value of call_class, so the order must be that of the enumeration. A name left
// out at the end would still compile and leave an empty string.
constexpr std::string_view CLASS_NAMES[CALL_CLASS_COUNT] = {
    "obtain",
    "reserve_stack",
    "spare_descriptors",
    "start_thread",
    "open_directory",
    "list",
    "has_entry",
    "look_up",
    "look_up_name",
    "open_to_read",
    "open_to_write",
    "dangling_link_target",
    "read",
    "write",
    "close",
    "identity_of",
    "identity_of_standard",
    "lock",
    "truncate",
    "give_blocks_ahead",
    "starts_in_page_cache",
    "hint_read_soon",
    "write_standard",
};

// What a captured stream is to the run: a pipe, which no file of the run can be.
platform::file_identity captured_stream_identity(platform::standard_stream stream)
{
    platform::file_identity identity;
    identity.volume = UINT64_MAX;
    // Different file numbers keep the two streams from comparing as one and the same pipe.
    identity.file = stream == platform::standard_stream::output ? 1 : 2;
    return identity;
}

std::string handle_text(native_handle file) { return std::to_string(static_cast<long long>(file)); }

} // namespace

std::string_view name_of(call_class c) { return CLASS_NAMES[static_cast<std::size_t>(c)]; }

std::string_view name_of(outcome kind)
{
    switch (kind) {
    case outcome::ok:
        return "ok";
    case outcome::end:
        return "end";
    case outcome::not_there:
        return "not_there";
    case outcome::not_permitted:
        return "not_permitted";
    case outcome::io_error:
        return "io_error";
    case outcome::lacks_resources:
        return "lacks_resources";
    case outcome::held_by_another:
        return "held_by_another";
    case outcome::refused:
        return "refused";
    }
    return "?";
}

failing_system::failing_system(platform::system& inner, fault planned) : system_wrapper(inner), planned_(planned) {}

bool failing_system::fails_now(call_class c, native_handle handle, std::string_view name)
{
    // fetch_add returns the count before this call, so the third read gets 2 + 1 = 3 and fails
    // where k is 3. Threads calling at once get different numbers, so a single call can match k.
    // Numbers start at 1, which is why k = 0 plans no fault. Counting goes on after the fault, so
    // the counts cover the whole run.
    const unsigned long number = counts_[static_cast<std::size_t>(c)].fetch_add(1) + 1;
    // The exchange comes last in the test: it is reached by the matching call alone, so injected_
    // turns true only when the fault is really met.
    if (planned_.what != c || number != planned_.k || injected_.exchange(true))
        return false;
    const std::lock_guard<std::mutex> hold(mutex_);
    failed_handle_ = handle;
    failed_name_ = name;
    // For a handle in open_, the name it was opened by replaces the name passed in. Calls that
    // pass NO_HANDLE keep their own name, such as the entry looked up.
    if (const auto found = open_.find(handle); handle != NO_HANDLE && found != open_.end()) {
        failed_name_ = found->second.name;
        failed_on_written_file_ = found->second.written;
    }
    return true;
}

// The system's own error beside each kind, as POSIX would give it: only the kind is
// meant to matter to the run.
status failing_system::failure() const
{
    switch (planned_.kind) {
    // A kind of ok has no failure of its own and falls to the EIO below; read deals with that kind
    // before it would come here.
    case outcome::ok:
        break;
    case outcome::end:
        return {outcome::end, EPIPE};
    case outcome::not_there:
        return {outcome::not_there, ENOENT};
    case outcome::not_permitted:
        return {outcome::not_permitted, EACCES};
    case outcome::io_error:
        return {outcome::io_error, EIO};
    case outcome::lacks_resources:
        // A full disk is what a write runs out of; for the other classes it is descriptors.
        return {outcome::lacks_resources, planned_.what == call_class::write ? ENOSPC : EMFILE};
    case outcome::held_by_another:
        return {outcome::held_by_another, EWOULDBLOCK};
    case outcome::refused:
        return {outcome::refused, EOPNOTSUPP};
    }
    return {outcome::io_error, EIO};
}

// Takes no lock itself: the caller must hold mutex_.
void failing_system::note_misuse(std::string_view what, std::string_view verb, native_handle file)
{
    misuse_ += std::string(what) + " " + std::string(verb) + " " + handle_text(file) + "; ";
}

// Notes the misuse and returns; the verb still passes the call on, so the run meets the real
// system's answer as well.
void failing_system::check_open(std::string_view verb, native_handle file)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!open_.contains(file))
        note_misuse("a call on a handle not open:", verb, file);
}

void failing_system::note_opened(native_handle file, std::string_view name, bool written)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    // A handle may come back once close has erased it; while its entry is still there, a second
    // opening is a misuse. The newer name then replaces the older one.
    if (open_.contains(file))
        note_misuse("a handle given twice:", name, file);
    open_[file] = open_file{std::string(name), written};
}

std::string failing_system::standard_output() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return output_;
}

std::string failing_system::standard_error() const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return error_;
}

call_report failing_system::report(bool at_end) const
{
    call_report r;
    // The counts are read one by one without the mutex, so a report taken while threads still run
    // may mix counts of different moments.
    for (std::size_t c = 0; c < CALL_CLASS_COUNT; ++c)
        r.counts[c] = counts_[c].load();
    r.injected = injected_.load();
    const std::lock_guard<std::mutex> hold(mutex_);
    r.failed_handle = failed_handle_;
    r.failed_name = failed_name_;
    r.failed_on_written_file = failed_on_written_file_;
    r.failed_open_for_a_hint = failed_open_for_a_hint_;
    r.failed_text = failed_text_;
    r.failed_at = failed_at_;
    r.misuse = misuse_;
    // Leftovers are added to the copy in r and not to misuse_, so repeated reports do not pile
    // them up, and one taken during the run can leave them out.
    if (at_end) {
        for (const auto& [handle, file] : open_)
            r.misuse += "a handle left open: " + file.name + " " + handle_text(handle) + "; ";
        if (!running_threads_.empty())
            r.misuse += std::to_string(running_threads_.size()) + " thread(s) never joined; ";
    }
    return r;
}

// ---- memory and threads -----------------------------------------------------------

void* failing_system::obtain(std::size_t bytes) noexcept
{
    return fails_now(call_class::obtain) ? nullptr : system_wrapper::obtain(bytes);
}

status failing_system::reserve_stack(std::size_t bytes) noexcept
{
    return fails_now(call_class::reserve_stack) ? failure() : system_wrapper::reserve_stack(bytes);
}

unsigned failing_system::spare_descriptors(unsigned wanted) noexcept
{
    // The real number is asked for first, because the fault can lower it but not raise it: with 8
    // really spare, a planned 3 gives 3 and a planned 20 still gives 8. In both cases the fault
    // counts as met.
    const unsigned spare = system_wrapper::spare_descriptors(wanted);
    return fails_now(call_class::spare_descriptors) && planned_.spare < spare ? planned_.spare : spare;
}

unsigned failing_system::usable_processors() noexcept
{
    // Not counted, as it has no call class. processors_ is read without the mutex, so it must be
    // set before the run starts its threads.
    return processors_ != 0 ? processors_ : system_wrapper::usable_processors();
}

status failing_system::start_thread(platform::thread& started, void (*run)(void*), void* argument,
                                    std::size_t stack_bytes) noexcept
{
    if (fails_now(call_class::start_thread))
        return failure();
    const status started_status = system_wrapper::start_thread(started, run, argument, stack_bytes);
    if (started_status.ok()) {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Threads are known by the address of their object, so the same object, unmoved, must be
        // passed to join_thread.
        running_threads_.insert(&started);
    }
    return started_status;
}

void failing_system::join_thread(platform::thread& started) noexcept
{
    {
        // The lock ends before the join: the thread being joined may still need mutex_ for its own
        // calls, and holding it here would leave both waiting for ever.
        const std::lock_guard<std::mutex> hold(mutex_);
        if (running_threads_.erase(&started) == 0)
            misuse_ += "a thread joined that was not started; ";
    }
    system_wrapper::join_thread(started);
}

// ---- directories and names ----------------------------------------------------------

status failing_system::open_directory(const std::string& path, native_handle& held) noexcept
{
    if (fails_now(call_class::open_directory, NO_HANDLE, path)) {
        // Cleared so that the caller does not go on with an older handle after the failure.
        held = NO_HANDLE;
        return failure();
    }
    const status opened = system_wrapper::open_directory(path, held);
    // An open may succeed without giving a handle; there is then nothing to track, and the verbs
    // on a directory skip check_open for NO_HANDLE.
    if (opened.ok() && held != NO_HANDLE)
        note_opened(held, path, false);
    return opened;
}

status failing_system::list(const platform::directory& in, std::string& names) noexcept
{
    if (in.held != NO_HANDLE)
        check_open("list", in.held);
    // Passes both the handle and the path: the path serves as the name where no handle is held.
    if (fails_now(call_class::list, in.held, in.path)) {
        names.clear();
        return failure();
    }
    return system_wrapper::list(in, names);
}

status failing_system::has_entry(const platform::directory& in, std::string_view name) noexcept
{
    if (in.held != NO_HANDLE)
        check_open("has_entry", in.held);
    // The directory's handle is left out on purpose of the name: with it, fails_now would report
    // the directory's path in place of the entry looked for.
    return fails_now(call_class::has_entry, NO_HANDLE, name) ? failure() : system_wrapper::has_entry(in, name);
}

status failing_system::look_up(const platform::directory& in, std::string_view name,
                               platform::file_identity& found) noexcept
{
    if (in.held != NO_HANDLE)
        check_open("look_up", in.held);
    return fails_now(call_class::look_up, NO_HANDLE, name) ? failure() : system_wrapper::look_up(in, name, found);
}

status failing_system::open_to_read(const platform::directory& in, std::string_view name, platform::reading how,
                                    native_handle& opened) noexcept
{
    if (in.held != NO_HANDLE)
        check_open("open_to_read in", in.held);
    if (fails_now(call_class::open_to_read, NO_HANDLE, name)) {
        {
            // fails_now has released the mutex by now, so it is taken again for this one field.
            const std::lock_guard<std::mutex> hold(mutex_);
            failed_open_for_a_hint_ = how == platform::reading::for_a_hint;
        }
        opened = NO_HANDLE;
        return failure();
    }
    const status result = system_wrapper::open_to_read(in, name, how, opened);
    // Recorded with the directory's path in front, so a later failing read reports "path/name",
    // while a failing open reports the bare name.
    if (result.ok())
        note_opened(opened, in.path + "/" + std::string(name), false);
    return result;
}

status failing_system::look_up_name(const std::string& name, platform::file_identity& found) noexcept
{
    return fails_now(call_class::look_up_name, NO_HANDLE, name) ? failure() : system_wrapper::look_up_name(name, found);
}

status failing_system::open_to_write(const std::string& name, native_handle& opened) noexcept
{
    if (fails_now(call_class::open_to_write, NO_HANDLE, name)) {
        opened = NO_HANDLE;
        return failure();
    }
    const status result = system_wrapper::open_to_write(name, opened);
    // The true marks the handle as written; fails_now copies it to failed_on_written_file_ when a
    // call on this handle fails.
    if (result.ok())
        note_opened(opened, name, true);
    return result;
}

status failing_system::dangling_link_target(const std::string& name, std::optional<std::string>& target) noexcept
{
    if (fails_now(call_class::dangling_link_target, NO_HANDLE, name))
        return failure();
    return system_wrapper::dangling_link_target(name, target);
}

// ---- open files ---------------------------------------------------------------------

status failing_system::read(native_handle file, std::span<unsigned char> into, std::size_t& got) noexcept
{
    check_open("read", file);
    if (!fails_now(call_class::read, file))
        return system_wrapper::read(file, into, got);
    // A read cut short is no failure: a pipe or a slow device gives fewer bytes so.
    if (planned_.kind == outcome::ok)
        return system_wrapper::read(file, into.first(into.size() > 1 ? into.size() / 2 : into.size()), got);
    got = 0;
    return failure();
}

status failing_system::write(native_handle file, std::span<const unsigned char> bytes, std::size_t& written) noexcept
{
    check_open("write", file);
    if (!fails_now(call_class::write, file))
        return system_wrapper::write(file, bytes, written);
    // Cut short, as a disk that fills up in the middle of a write.
    written = 0;
    // Of 10 bytes, 5 go to the real file and `written` tells how many arrived; of 1 byte the half
    // is empty, and `written` stays 0. The status of this inner write is dropped, since the call
    // fails in either case.
    if (const std::span<const unsigned char> half = bytes.first(bytes.size() / 2); !half.empty())
        system_wrapper::write(file, half, written);
    return failure();
}

status failing_system::close(native_handle file) noexcept
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!open_.contains(file))
            note_misuse("a close of a handle not open:", "close", file);
    }
    // Must come before the erase below, as fails_now takes the file's name and its written mark
    // from open_.
    const bool fails = fails_now(call_class::close, file);
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        // Erased before the real close: once closed, the same handle value may be given to another
        // thread's open, and note_opened would then report a handle given twice.
        open_.erase(file);
    }
    // Closed even where the fault is met, so a planned failure leaks no handle of the real system.
    const status closed = system_wrapper::close(file);
    return fails ? failure() : closed;
}

status failing_system::identity_of(native_handle file, platform::file_identity& found) noexcept
{
    check_open("identity_of", file);
    return fails_now(call_class::identity_of, file) ? failure() : system_wrapper::identity_of(file, found);
}

status failing_system::lock(native_handle file) noexcept
{
    check_open("lock", file);
    return fails_now(call_class::lock, file) ? failure() : system_wrapper::lock(file);
}

status failing_system::truncate(native_handle file, std::uint64_t length) noexcept
{
    check_open("truncate", file);
    return fails_now(call_class::truncate, file) ? failure() : system_wrapper::truncate(file, length);
}

status failing_system::give_blocks_ahead(native_handle file, std::uint64_t offset, std::uint64_t bytes) noexcept
{
    check_open("give_blocks_ahead", file);
    return fails_now(call_class::give_blocks_ahead, file) ? failure()
                                                          : system_wrapper::give_blocks_ahead(file, offset, bytes);
}

status failing_system::starts_in_page_cache(native_handle file, bool& cached) noexcept
{
    check_open("starts_in_page_cache", file);
    if (fails_now(call_class::starts_in_page_cache, file))
        return failure();
    // The planned fault has been dealt with above, so it takes precedence over a told state. With
    // cold or warm the inner system is not asked: cold gives false, warm gives true.
    if (page_cache_ == page_cache::as_found)
        return system_wrapper::starts_in_page_cache(file, cached);
    cached = page_cache_ == page_cache::warm;
    return platform::OK;
}

status failing_system::hint_read_soon(native_handle file, std::uint64_t bytes) noexcept
{
    check_open("hint_read_soon", file);
    return fails_now(call_class::hint_read_soon, file) ? failure() : system_wrapper::hint_read_soon(file, bytes);
}

// ---- the standard streams, captured ---------------------------------------------------

status failing_system::write_standard(platform::standard_stream stream, std::string_view text) noexcept
{
    const bool output = stream == platform::standard_stream::output;
    std::atomic<bool>& gone = output ? output_gone_ : error_gone_;
    if (fails_now(call_class::write_standard, NO_HANDLE, output ? "standard output" : "standard error")) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            failed_text_ = text;
            // The failing text is not appended, so the present length is where it would have
            // started: with "abc" captured, 3.
            failed_at_ = (output ? output_ : error_).size();
        }
        if (planned_.kind == outcome::end)
            gone = true;
        return failure();
    }
    // Tested after fails_now, so that lines to a stream already gone are still counted.
    if (gone)
        return {outcome::end, EPIPE};
    const std::lock_guard<std::mutex> hold(mutex_);
    (output ? output_ : error_) += text;
    return platform::OK;
}

status failing_system::identity_of_standard(platform::standard_stream stream, platform::file_identity& found) noexcept
{
    if (fails_now(call_class::identity_of_standard, NO_HANDLE,
                  stream == platform::standard_stream::output ? "standard output" : "standard error"))
        return failure();
    // The inner system is not asked, so the answer does not depend on where the test process's own
    // streams lead.
    found = captured_stream_identity(stream);
    return platform::OK;
}

} // namespace test_support

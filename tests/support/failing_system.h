// A system for in-process fault tests: every verb reaches the real system but one, the
// k-th call of a chosen class, which fails with a chosen kind of failure. Every call
// is counted by its class, so that one run without a fault tells how many calls of
// each class a run makes, and a loop can then fail each of them in turn.
//
// The run's standard output and standard error are captured into strings instead of
// reaching the process's streams; they have the identity of a pipe (no regular file,
// which no input of a run can be). Beside the counts it keeps what a test checks after
// a run: whether the fault was met, the handle and name of the call that failed (so
// that a failing write or close of the export can be told from an input's), and every
// misuse of a handle it saw: a call on a handle that is not open, a handle or a thread
// left behind at the end.
//
// Calls may come from several threads at once (the export writer's workers, the
// read-ahead thread): the counts are atomic, the rest is kept under a mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace test_support {

// The verbs that can fail, one class each.
enum class call_class : unsigned char {
    obtain,
    reserve_stack,
    spare_descriptors,
    start_thread,
    open_directory,
    list,
    has_entry,
    look_up,
    look_up_name,
    open_to_read,
    open_to_write,
    dangling_link_target,
    read,
    write,
    close,
    identity_of,
    identity_of_standard,
    lock,
    truncate,
    give_blocks_ahead,
    starts_in_page_cache,
    hint_read_soon,
    write_standard,
};
inline constexpr std::size_t CALL_CLASS_COUNT = static_cast<std::size_t>(call_class::write_standard) + 1;

// The verb's name, as the counts are printed.
std::string_view name_of(call_class c);
std::string_view name_of(platform::outcome kind);

// Which call fails and how. `kind` is the failure the verb reports; obtain gives
// nullptr whatever it says, spare_descriptors tells `spare` (fewer than wanted), and a
// read of kind ok is cut short to half of what it asks for, as a pipe may give. A
// failing write moves the first half of its bytes, then fails; a failing close closes
// the handle, then fails. write_standard ending (the reader gone) stays so for that
// stream: every later line to it ends so too, as a closed pipe does. No other fault
// lasts beyond its call.
struct fault {
    call_class what = call_class::obtain;
    unsigned long k = 0; // counted from 1; 0: nothing fails
    platform::outcome kind = platform::outcome::io_error;
    unsigned spare = 0;
};

inline constexpr fault NO_FAULT{};

// What a run did through the system.
struct call_report {
    std::array<unsigned long, CALL_CLASS_COUNT> counts{};
    bool injected = false;
    // Of the failing call: the handle it concerned (NO_HANDLE for none) and the name that
    // handle was opened by, or the name it was given itself.
    platform::native_handle failed_handle = platform::NO_HANDLE;
    std::string failed_name;
    // Whether that handle was one open_to_write gave (the export).
    bool failed_on_written_file = false;
    // Whether the failing call opened a file only to name it to the system for reading
    // ahead (reading::for_a_hint), which changes nothing the run gives.
    bool failed_open_for_a_hint = false;
    // Of a failing write_standard: its text, and where in the stream's capture it would
    // have gone.
    std::string failed_text;
    std::size_t failed_at = 0;
    // Misuses of handles and threads, in the order they were seen.
    std::string misuse;

    unsigned long count(call_class c) const { return counts[static_cast<std::size_t>(c)]; }
};

class failing_system final : public platform::system_wrapper {
public:
    explicit failing_system(platform::system& inner, fault planned = NO_FAULT);

    // Where set (not 0), usable_processors tells this many: the run then starts the same
    // threads on every machine.
    void tell_processors(unsigned processors) { processors_ = processors; }

    // What starts_in_page_cache tells of every file, where it does not fail: what the
    // system finds (a directory just written is in the cache, until the system lets it
    // go), or the same for every file, so that the run names the same files for reading
    // ahead on every machine and in every run.
    enum class page_cache { as_found, cold, warm };
    void tell_page_cache(page_cache told) { page_cache_ = told; }

    // What the run printed on each standard stream.
    std::string standard_output() const;
    std::string standard_error() const;

    // The report so far; where `at_end`, the handles still open and the threads never
    // joined are added to its misuses.
    call_report report(bool at_end = true) const;

    void* obtain(std::size_t bytes) noexcept override;
    platform::status reserve_stack(std::size_t bytes) noexcept override;
    unsigned spare_descriptors(unsigned wanted) noexcept override;
    unsigned usable_processors() noexcept override;
    platform::status start_thread(platform::thread& started, void (*run)(void*), void* argument,
                                  std::size_t stack_bytes) noexcept override;
    void join_thread(platform::thread& started) noexcept override;
    platform::status open_directory(const std::string& path, platform::native_handle& held) noexcept override;
    platform::status list(const platform::directory& in, std::string& names) noexcept override;
    platform::status has_entry(const platform::directory& in, std::string_view name) noexcept override;
    platform::status look_up(const platform::directory& in, std::string_view name,
                             platform::file_identity& found) noexcept override;
    platform::status open_to_read(const platform::directory& in, std::string_view name, platform::reading how,
                                  platform::native_handle& opened) noexcept override;
    platform::status look_up_name(const std::string& name, platform::file_identity& found) noexcept override;
    platform::status open_to_write(const std::string& name, platform::native_handle& opened) noexcept override;
    platform::status dangling_link_target(const std::string& name,
                                          std::optional<std::string>& target) noexcept override;
    platform::status read(platform::native_handle file, std::span<unsigned char> into,
                          std::size_t& got) noexcept override;
    platform::status write(platform::native_handle file, std::span<const unsigned char> bytes,
                           std::size_t& written) noexcept override;
    platform::status close(platform::native_handle file) noexcept override;
    platform::status identity_of(platform::native_handle file, platform::file_identity& found) noexcept override;
    platform::status lock(platform::native_handle file) noexcept override;
    platform::status truncate(platform::native_handle file, std::uint64_t length) noexcept override;
    platform::status give_blocks_ahead(platform::native_handle file, std::uint64_t offset,
                                       std::uint64_t bytes) noexcept override;
    platform::status starts_in_page_cache(platform::native_handle file, bool& cached) noexcept override;
    platform::status hint_read_soon(platform::native_handle file, std::uint64_t bytes) noexcept override;
    platform::status write_standard(platform::standard_stream stream, std::string_view text) noexcept override;
    platform::status identity_of_standard(platform::standard_stream stream,
                                          platform::file_identity& found) noexcept override;

private:
    struct open_file {
        std::string name;
        bool written = false; // from open_to_write
    };

    // Counts a call of class `c` and tells whether it is the one to fail; where it is,
    // notes the handle (or the name) it concerns.
    bool fails_now(call_class c, platform::native_handle handle = platform::NO_HANDLE, std::string_view name = {});
    platform::status failure() const;
    // A verb on an open file: notes a handle that is not open as a misuse.
    void check_open(std::string_view verb, platform::native_handle file);
    void note_opened(platform::native_handle file, std::string_view name, bool written);
    void note_misuse(std::string_view what, std::string_view verb, platform::native_handle file);

    const fault planned_;
    unsigned processors_ = 0;
    page_cache page_cache_ = page_cache::as_found;
    std::array<std::atomic<unsigned long>, CALL_CLASS_COUNT> counts_{};
    std::atomic<bool> injected_{false};
    std::atomic<bool> output_gone_{false};
    std::atomic<bool> error_gone_{false};

    mutable std::mutex mutex_; // over everything below
    std::map<platform::native_handle, open_file> open_;
    std::set<const platform::thread*> running_threads_;
    platform::native_handle failed_handle_ = platform::NO_HANDLE;
    std::string failed_name_;
    bool failed_on_written_file_ = false;
    bool failed_open_for_a_hint_ = false;
    std::string failed_text_;
    std::size_t failed_at_ = 0;
    std::string misuse_;
    std::string output_;
    std::string error_;
};

} // namespace test_support

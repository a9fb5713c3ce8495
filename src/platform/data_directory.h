// A directory whose files are opened by name, in the letter case they were asked for
// or, where no entry of that name exists at all, in another: directories copied from
// DOS and Windows hold MASTER and F1.DAT where a program asks for master and F1.DAT.
// The same rule on every system, above the seam (system.h): the name is tried exactly
// as written first; where that fails for any reason but a lack of resources and the
// directory holds no entry of that name, the entry whose name equals it ignoring ASCII
// letter case is tried instead (the first in byte order where several do, so that the
// choice does not depend on the order the system lists them in). A file that exists
// but cannot be opened stays a failure.
//
// Opened once: held by the system where it can (names are then opened relative to it,
// so that no path built in it is too long, however long the directory's own), and
// listed at most once, the first time a name in it is looked for in another case, so
// that files added or renamed between runs are seen by the next; entries in another
// case that appear during the run after the listing are not. A listing that fails is
// not kept: the next look tries again. What it keeps is made as it is needed
// (std::bad_alloc where no memory is left, as for a path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {

class data_directory {
public:
    // `path` as given; nothing is opened yet.
    // cppcheck-suppress passedByValue ; moved into directory_, which cppcheck misses after noexcept
    data_directory(system& system, std::string path) noexcept : system_(system), directory_{std::move(path)} {}
    ~data_directory();
    data_directory(const data_directory&) = delete;
    data_directory& operator=(const data_directory&) = delete;

    // Holds the directory open where the system can; nothing fails: where it cannot be
    // held, names are opened by whole paths, so that whatever opened before still does.
    void open() noexcept;

    const std::string& path() const { return directory_.path; }

    // `name` in the directory as a path (for what the run prints).
    std::string path_of(std::string_view name) const;

    // Opens `name` (in either letter case) for reading.
    status open_to_read(std::string_view name, reading how, native_handle& opened);

    // The identity of the file that open_to_read(name) would open now, by the same rule
    // of letter case, found without opening it.
    status look_up(std::string_view name, file_identity& found);

    system& files() const { return system_; }

private:
    template <class Attempt>
    status in_either_letter_case(std::string_view name, Attempt attempt);
    // The name in the directory that equals `name` ignoring ASCII letter case; nullopt
    // with ok where there is none, or the listing's failure.
    status name_in_another_case(std::string_view name, std::optional<std::string>& found);

    system& system_;
    directory directory_;
    bool listed_ = false;
    std::string names_; // every entry's name, each followed by a NUL
    // The hash of each name in lower case and where the name starts, sorted: a
    // directory of 50,000 entries is read once and looked up in without a copy of each
    // name of its own.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_hash_;
};

// FNV-1a over the name with ASCII letters in lower case: names equal ignoring case
// hash alike.
std::uint64_t lower_case_hash(std::string_view name);

} // namespace platform

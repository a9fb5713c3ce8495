// What a platform::directory_names keeps, for the platform's own sources: the
// directories it listed and, on POSIX, the one it holds open. No other room includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One directory's entries as listed.
struct directory_listing {
    std::string directory;
    std::string names; // every entry's name, each followed by a NUL
    // The hash of each name in lower case and where the name starts, sorted: a
    // directory of 50,000 entries is read once and looked up in without a copy of
    // each name of its own.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_hash;
};

struct directory_state {
    directory_state() = default;
    ~directory_state(); // each system's own: POSIX closes the held directory
    directory_state(const directory_state&) = delete;
    directory_state& operator=(const directory_state&) = delete;

    std::vector<directory_listing> listings; // a data directory and the master's: few

    // On POSIX, the first directory a file is opened or looked up in (the data
    // directory), held open from then on. Unused on Windows, which opens whole paths.
    std::string held_path;
    int held_descriptor = -1; // -1 where it could not be opened: whole paths then
    bool held = false;        // whether it was tried
};

// What `names` keeps, made at the first call (std::bad_alloc where no memory is left).
directory_state& state_of(directory_names& names);

// FNV-1a over the name with ASCII letters in lower case: names equal ignoring case
// hash alike.
std::uint64_t lower_case_hash(std::string_view name);

// Each system's listing of `directory` (in its own source), with by_hash sorted;
// nullopt where it fails, the system's error number then in `error`.
std::optional<directory_listing> list_directory(directory_state& state, const std::string& directory, int& error);

// The name of the entry of `directory` that equals `name` ignoring ASCII letter case,
// the first in byte order where several do, from the directory's listing in `names`
// (made at the first look into it); nullopt where none does or the directory cannot be
// listed (the system's error number then in `error`; a listing that fails is not kept,
// and the next look tries again).
std::optional<std::string> find_ignoring_case(directory_names& names, const std::string& directory,
                                              std::string_view name, int& error);

} // namespace platform

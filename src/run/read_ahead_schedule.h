// How the walk names the price files it comes to next, so that the system reads them
// from the disk while the security at hand is converted.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "metastock/master_records.h"
#include "platform/data_directory.h"
#include "run/read_ahead_hints.h"

// How far the walk reads ahead: the price files of so many securities after the one at
// hand, and of each at most so many bytes. Bounded, so that a disk that seeks is not
// sent between many files, and what is read ahead stays in the page cache until it is
// used.
inline constexpr std::size_t READ_AHEAD_SECURITIES = 4;
inline constexpr std::uint64_t READ_AHEAD_BYTES = 8u << 20;

class read_ahead_schedule {
public:
    // `regular_price_files`: by file number, the price files the check found to be
    // regular files; no other is named.
    explicit read_ahead_schedule(const std::bitset<256>& regular_price_files)
        : regular_price_files_(regular_price_files)
    {
    }

    // Asks the system to read from the disk, while the security just taken from
    // `records` is converted, the price files of it and of the READ_AHEAD_SECURITIES
    // kept records after it, each once and only where the check found a regular file
    // (read_ahead_hints): a directory read for the first time comes from the disk,
    // which serves several files at once faster than one after another. Once
    // READ_AHEAD_SECURITIES + 1 files in a row were found in the page cache already, the
    // directory is taken as cached and the run names no more: the look costs an open
    // per file. Only a hint; nothing of it fails the run.
    void after_taken(const master_records& records, platform::data_directory& directory,
                     read_ahead_hints& hints) noexcept;

private:
    std::bitset<256> regular_price_files_;
    std::size_t named_until_ = 0; // the kept records whose price files were named
    std::size_t cached_in_a_row_ = 0;
};

// The master file's records as the walk takes them: read whole before the export is
// touched, up to MAX_KEPT_MASTER_RECORDS of them, so that a master that cannot be
// positioned (a named pipe) is read once; past the kept ones, from the source itself
// as the walk comes to them.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "metastock/byte_source.h"
#include "metastock/master_file.h"
#include "platform/memory.h"

// The master records kept in memory at most (3.4 MB): a data directory's file numbers
// name at most 256 securities, yet a longer master is still converted, its later
// records read as the walk comes to them.
inline constexpr std::size_t MAX_KEPT_MASTER_RECORDS = 65536;

class master_records {
public:
    // The memory for the kept records comes from `system`.
    explicit master_records(platform::system& system) noexcept : system_(system) {}

    // Reads the header and up to MAX_KEPT_MASTER_RECORDS records of `master` (at its
    // start), in reads as large as the memory for them takes: a read that fails keeps
    // the whole records read before it (of a record it cut, nothing), and next() tells
    // the failure after them; a last record cut by the end of the file counts. False
    // only where no memory could be had for them. `master` is read on by next() and
    // must outlive the walk.
    bool read(byte_source& master);

    // The next record after the header, as read_master_entry gives it (a read that
    // failed is told where it happened: the records read before it come first).
    master_read_result next(unsigned char (&record_image)[MASTER_RECORD_SIZE], master_entry& entry);

    // True where reading failed before the first record (in the header or in record 1):
    // nothing of the master can be walked.
    bool unreadable() const { return after_ == after_kept::error && size_ == 0; }

    // The records kept in memory (a last one cut short counts), and how many of them
    // next() has handed out.
    std::size_t kept() const { return (size_ + MASTER_RECORD_SIZE - 1) / MASTER_RECORD_SIZE; }
    std::size_t taken() const { return (taken_ + MASTER_RECORD_SIZE - 1) / MASTER_RECORD_SIZE; }

    // The file number of kept record `k` (below kept()).
    std::uint8_t file_number(std::size_t k) const { return bytes_[k * MASTER_RECORD_SIZE]; }

    // The file numbers the master's records may name: those of the kept records, or
    // every one where records past the kept ones are left in the source, unread.
    std::bitset<256> named_file_numbers() const;

private:
    enum class after_kept { end, error, source };

    bool grow();

    platform::system& system_;
    byte_source* master_ = nullptr;
    platform::obtained_array<unsigned char> bytes_; // the records, back to back
    std::size_t size_ = 0;                          // bytes kept; only the last record may be short
    std::size_t capacity_ = 0;
    std::size_t taken_ = 0;
    after_kept after_ = after_kept::end;
};

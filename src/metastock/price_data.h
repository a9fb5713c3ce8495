// Price data files (F<n>.DAT): records of MBF singles, one quote line each.
//
// The file is a plain run of records of field_count * 4 bytes, the first of them a
// header record that is read and dropped. The values at the layout's date and close
// positions, converted from MBF, go to one quote line per record. A final
// partial record that holds at least one whole value still gives its line; the slots it
// does not fill wholly read as zero. One to three trailing bytes give nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "platform/memory.h"

// The size of the block a reader reads records into: few system calls, little memory.
// A block of this size can be obtained once and lent to each security's reader in turn.
inline constexpr std::size_t PRICE_BLOCK_BYTES = 128 * 1024;

// Reads the records of an open price data stream in large blocks.
class price_record_reader {
public:
    // `stream` is positioned at the start of the file (best unbuffered: whole blocks are
    // read from it); `field_count` comes from the security's field layout. The records
    // are read into `lent_block` where it holds one at least (it must outlive the
    // reader); otherwise the reader obtains a block of its own, of about
    // PRICE_BLOCK_BYTES or one record where that is larger. ok() is false where that
    // could not be had, or the record size overflows.
    price_record_reader(std::FILE* stream, std::int64_t field_count, std::span<unsigned char> lent_block = {});

    bool ok() const { return ok_; }

    // Hands out the next run of whole records, at most `max_records`, as `first` and
    // the count; 0 at the end of the data or a read error. The values are MBF singles as
    // stored. A final partial record with at least one whole value comes as a run of one
    // record whose unfilled slots are zero. Valid until the next call.
    std::size_t read_price_records(const unsigned char*& first,
                                   std::size_t max_records = SIZE_MAX);

    // The next record alone; false at the end of the data or a read error.
    bool read_price_record(const unsigned char*& record) { return read_price_records(record, 1) == 1; }

    std::size_t record_bytes() const { return record_bytes_; }

    // True once a read of the stream has failed (as opposed to ending).
    bool read_failed() const { return read_failed_; }

private:
    bool refill();

    std::FILE* stream_;
    std::size_t record_bytes_ = 0;
    std::size_t block_capacity_ = 0; // whole records
    platform::obtained_array<unsigned char> own_block_;
    unsigned char* block_ = nullptr; // lent, or own_block_
    std::size_t block_used_ = 0;
    std::size_t block_offset_ = 0;
    bool ok_ = true;
    bool at_end_ = false;
    bool read_failed_ = false;
};

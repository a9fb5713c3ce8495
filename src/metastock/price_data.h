// Price data files (F<n>.DAT): records of MBF singles, one quote line each.
//
// The file is a plain run of records of field_count * PRICE_VALUE_BYTES bytes, the first
// of them a header record that is read and dropped. The values at the layout's date and close
// positions, converted from MBF, go to one quote line per record. A final
// partial record that holds at least one whole value still gives its line; the slots it
// does not fill wholly read as zero. One to three trailing bytes give nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "metastock/byte_source.h"
#include "metastock/field_definitions.h"

// The bytes of one value of a record: an MBF single.
inline constexpr std::size_t PRICE_VALUE_BYTES = 4;

// A record shortened to its two values: the date, then the close.
inline constexpr std::size_t SHORTENED_RECORD_BYTES = 2 * PRICE_VALUE_BYTES;

// Reads the records of a price data file straight into memory it is given, in as large
// reads as that memory takes; nothing of them is converted here.
class price_record_reader {
public:
    // `file` is at its start (whole runs of records are read from it at a time);
    // `layout` is the security's, its date and close within its records. ok() is false
    // where the record size overflows.
    price_record_reader(byte_source& file, const field_layout& layout);

    bool ok() const { return ok_; }

    std::size_t record_bytes() const { return record_bytes_; }
    std::size_t date_offset() const { return date_offset_; }
    std::size_t close_offset() const { return close_offset_; }

    // Reads the next whole records into `room` (room for one record at least; whole
    // records are read, never more than it holds) and hands them out, within `room`;
    // empty at the end of the data or a read error. The header record is dropped
    // where it was read. A final partial record with at least one whole value comes
    // last, its unfilled slots zero.
    std::span<const unsigned char> read_records(std::span<unsigned char> room);

    // For records larger than any room of the caller's: reads the next record through
    // `block` (of one value at least) a piece at a time, and keeps its date and close
    // in `shortened`, in that order. False at the end of the data or a read error; the
    // same records as read_records gives, the same values in them.
    bool read_shortened_record(std::span<unsigned char> block,
                               std::span<unsigned char, SHORTENED_RECORD_BYTES> shortened);

    // True once a read of the file has failed (as opposed to ending).
    bool read_failed() const { return file_.failed(); }

private:
    byte_source& file_;
    std::size_t record_bytes_ = 0;
    std::size_t date_offset_ = 0;
    std::size_t close_offset_ = 0;
    bool ok_ = true;
    bool header_dropped_ = false;
    bool at_end_ = false;
};

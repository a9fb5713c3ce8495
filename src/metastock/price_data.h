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

#include "export/export_writer.h"
#include "metastock/field_definitions.h"

enum class price_data_result {
    complete,     // the end of the file was reached
    read_error,   // reading failed; the lines of the records before the failure stand
    write_error,  // the export file refused a write
    out_of_memory // no record buffer of field_count * 4 bytes could be had
};

// Reads the records of an open price data stream in large blocks. The record buffer
// lives as long as the reader: one per security.
class price_record_reader {
public:
    // `stream` is positioned at the start of the file (best unbuffered: whole blocks are
    // read from it); `field_count` comes from the security's field_layout. ok() is false
    // where the buffers could not be allocated.
    price_record_reader(std::FILE* stream, std::int64_t field_count);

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
    std::size_t block_capacity_ = 0;
    std::unique_ptr<unsigned char[]> block_;
    std::unique_ptr<unsigned char[]> partial_; // a final partial record, zero-filled
    std::size_t block_used_ = 0;
    std::size_t block_offset_ = 0;
    bool ok_ = true;
    bool at_end_ = false;
    bool read_failed_ = false;
};

// Writes one quote line per price record of `price_data` (positioned at its start)
// to `out`, the header record dropped; date first, then close.
price_data_result export_price_data(std::FILE* price_data, const field_layout& layout,
                                    export_writer& out);

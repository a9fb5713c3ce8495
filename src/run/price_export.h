// A security's quote lines: its price records, read straight into the export writer's
// memory (price_record_reader drops the header record), converted from MBF and
// formatted there.
#pragma once

#include <span>

#include "export/export_writer.h"
#include "metastock/byte_source.h"
#include "metastock/field_definitions.h"

enum class price_data_result {
    complete,         // the end of the file was reached
    read_error,       // reading failed; the lines of the records before the failure stand
    write_error,      // the export file refused a write
    records_too_large // the field list sizes records beyond what memory can address
};

// Writes one quote line per price record of `price_data` (at its start)
// to `out`, the header record dropped; date first, then close. Records longer than the
// writer takes are read a piece at a time through `long_record_block` (of one value at
// least), the caller's: so that they need no memory of their own once the export is
// made.
price_data_result export_price_data(byte_source& price_data, const field_layout& layout,
                                    std::span<unsigned char> long_record_block, export_writer& out);

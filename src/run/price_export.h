// A security's quote lines: its price records, read in blocks, converted from MBF and
// handed to the export writer.
#pragma once

#include <cstdio>
#include <span>

#include "export/export_writer.h"
#include "metastock/field_definitions.h"

enum class price_data_result {
    complete,     // the end of the file was reached
    read_error,   // reading failed; the lines of the records before the failure stand
    write_error,  // the export file refused a write
    out_of_memory // a record longer than `block` holds, and no block for it could be had
};

// Writes one quote line per price record of `price_data` (positioned at its start)
// to `out`, the header record dropped; date first, then close. The records are read
// into `block` where it holds one (see price_record_reader).
price_data_result export_price_data(std::FILE* price_data, const field_layout& layout, export_writer& out,
                                    std::span<unsigned char> block = {});

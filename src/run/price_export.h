// A security's quote lines: its price records, read straight into the export writer's
// memory (price_record_reader drops the header record), converted from MBF and
// formatted there.
#pragma once

#include <cstdio>

#include "export/export_writer.h"
#include "metastock/field_definitions.h"

enum class price_data_result {
    complete,     // the end of the file was reached
    read_error,   // reading failed; the lines of the records before the failure stand
    write_error,  // the export file refused a write
    out_of_memory // a record longer than the writer takes, and no memory for it could be had
};

// Writes one quote line per price record of `price_data` (positioned at its start)
// to `out`, the header record dropped; date first, then close.
price_data_result export_price_data(std::FILE* price_data, const field_layout& layout, export_writer& out);

/*
 * Moves price records from a byte source to the export writer: the writer lends room, the reader
 * fills it, and the filled part is handed back, with no copy in between. Records above the
 * writer's limit go through a second loop that cuts each to its date and close first. In both,
 * empty room means a refused write.
 */
#include "run/price_export.h"

#include <cstring>

#include "metastock/price_data.h"

namespace {

// Records longer than the writer takes, one at a time through `block`: each is
// shortened to its date and close, as a record of two values.
price_data_result export_long_records(price_record_reader& reader, std::span<unsigned char> block, export_writer& out)
{
    // The close directly follows the date, so the writer takes the pair like any short record.
    constexpr record_layout SHORTENED{
        .record_bytes = SHORTENED_RECORD_BYTES, .date_offset = 0, .close_offset = PRICE_VALUE_BYTES};
    unsigned char shortened[SHORTENED_RECORD_BYTES];
    while (reader.read_shortened_record(block, shortened)) {
        const std::span<unsigned char> room = out.record_room(SHORTENED);
        if (room.empty())
            return price_data_result::write_error;
        std::memcpy(room.data(), shortened, SHORTENED_RECORD_BYTES);
        out.add_records(room.data(), 1, SHORTENED);
    }
    return reader.read_failed() ? price_data_result::read_error : price_data_result::complete;
}

} // namespace

price_data_result export_price_data(byte_source& price_data, const field_layout& layout,
                                    std::span<unsigned char> long_record_block, export_writer& out)
{
    price_record_reader reader(price_data, layout);
    if (!reader.ok())
        return price_data_result::records_too_large;
    // No record size means no lines, and the division by it below is never reached.
    if (reader.record_bytes() == 0)
        return price_data_result::complete;
    if (reader.record_bytes() > export_writer::RECORD_BYTES_MAX)
        return export_long_records(reader, long_record_block, out);
    const record_layout records{reader.record_bytes(), reader.date_offset(), reader.close_offset()};
    for (;;) {
        const std::span<unsigned char> room = out.record_room(records);
        if (room.empty())
            return price_data_result::write_error;
        const std::span<const unsigned char> read = reader.read_records(room);
        // Nothing read is either the end or a failure; the reader tells which after the loop.
        if (read.empty())
            break;
        out.add_records(read.data(), read.size() / records.record_bytes, records);
    }
    return reader.read_failed() ? price_data_result::read_error : price_data_result::complete;
}

/*
 * Moves price records from the reader to the export writer until the reader returns an empty span.
 * Records that fit the writer are read directly into its memory, many at a time; longer ones pass
 * singly through the reader's block and are cut down to two values. Either way, room is requested
 * from the writer before each batch is handed over.
 */
#include "run/price_export.h"

#include <cstring>

#include "metastock/price_data.h"

namespace {

// Records longer than the writer takes, one at a time through the reader's own memory:
// each is shortened to its date and close, as a record of two values.
price_data_result export_long_records(price_record_reader& reader, export_writer& out)
{
    const std::span<unsigned char> block = reader.record_block();
    if (block.empty())
        return price_data_result::out_of_memory;
    // The offsets describe the shortened copy, not the source record: date first, close directly
    // behind it.
    constexpr record_layout SHORTENED{
        .record_bytes = 2 * PRICE_VALUE_BYTES, .date_offset = 0, .close_offset = PRICE_VALUE_BYTES};
    while (!reader.read_records(block).empty()) {
        const std::span<unsigned char> room = out.record_room(SHORTENED);
        if (room.empty())
            return price_data_result::write_error;
        std::memcpy(room.data() + SHORTENED.date_offset, block.data() + reader.date_offset(), PRICE_VALUE_BYTES);
        std::memcpy(room.data() + SHORTENED.close_offset, block.data() + reader.close_offset(), PRICE_VALUE_BYTES);
        out.add_records(room.data(), 1, SHORTENED);
    }
    return reader.read_failed() ? price_data_result::read_error : price_data_result::complete;
}

} // namespace

price_data_result export_price_data(std::FILE* price_data, const field_layout& layout, export_writer& out)
{
    price_record_reader reader(price_data, layout);
    if (!reader.ok())
        return price_data_result::out_of_memory;
    // Leaving here also protects the division by the record length further down.
    if (reader.record_bytes() == 0)
        return price_data_result::complete;
    if (reader.record_bytes() > export_writer::RECORD_BYTES_MAX)
        return export_long_records(reader, out);
    const record_layout records{reader.record_bytes(), reader.date_offset(), reader.close_offset()};
    for (;;) {
        const std::span<unsigned char> room = out.record_room(records);
        if (room.empty())
            return price_data_result::write_error;
        const std::span<const unsigned char> read = reader.read_records(room);
        if (read.empty())
            break;
        // Start and count come from the span returned, not from the room offered, so a partly
        // filled room adds just what was read: 84 bytes of 28-byte records count as 3.
        out.add_records(read.data(), read.size() / records.record_bytes, records);
    }
    // An empty span ends the loop both at the end of the file and on failure; this call tells them
    // apart.
    return reader.read_failed() ? price_data_result::read_error : price_data_result::complete;
}

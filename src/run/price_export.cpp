#include "run/price_export.h"

#include <cstddef>

#include "metastock/mbf_single.h"
#include "metastock/price_data.h"

namespace {

constexpr std::size_t VALUE_BYTES = 4;

} // namespace

price_data_result export_price_data(std::FILE* price_data, const field_layout& layout, export_writer& out,
                                    std::span<unsigned char> block)
{
    price_record_reader reader(price_data, layout.field_count, block);
    if (!reader.ok())
        return price_data_result::out_of_memory;
    const unsigned char* header;
    reader.read_price_record(header); // its content means nothing here
    const std::size_t date_offset = static_cast<std::size_t>(layout.date_position) * VALUE_BYTES;
    const std::size_t close_offset = static_cast<std::size_t>(layout.close_position) * VALUE_BYTES;
    const std::size_t record_bytes = reader.record_bytes();
    const unsigned char* records;
    // A whole run of records at a time: only the date and the close of each are
    // converted, straight into the writer's memory, which formats them in runs.
    while (std::size_t count = reader.read_price_records(records)) {
        while (count > 0) {
            const std::span<quote_values> lines = out.quote_line_room(count);
            if (lines.empty())
                return price_data_result::write_error;
            for (quote_values& line : lines) {
                line.date = mbf_single_value(records + date_offset);
                line.close = mbf_single_value(records + close_offset);
                records += record_bytes;
            }
            out.add_quote_lines(lines.size());
            count -= lines.size();
        }
    }
    return reader.read_failed() ? price_data_result::read_error : price_data_result::complete;
}

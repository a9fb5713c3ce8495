#include "metastock/price_data.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>

#include "metastock/mbf_single.h"

namespace {

constexpr std::size_t VALUE_BYTES = 4;
// Records are read in blocks of about this size: few system calls, little memory.
constexpr std::size_t BLOCK_TARGET_BYTES = 128 * 1024;

} // namespace

price_record_reader::price_record_reader(std::FILE* stream, std::int64_t field_count)
    : stream_(stream)
{
    if (field_count <= 0)
        return; // records of no values: nothing to read
    // A record size that no memory holds (or that overflows) leaves the reader not ok().
    if (static_cast<std::uint64_t>(field_count) > SIZE_MAX / VALUE_BYTES / 2) {
        ok_ = false;
        return;
    }
    record_bytes_ = static_cast<std::size_t>(field_count) * VALUE_BYTES;
    const std::size_t records_per_block =
        record_bytes_ >= BLOCK_TARGET_BYTES ? 1 : BLOCK_TARGET_BYTES / record_bytes_;
    block_capacity_ = records_per_block * record_bytes_;
    block_.reset(new (std::nothrow) unsigned char[block_capacity_]);
    partial_.reset(new (std::nothrow) unsigned char[record_bytes_]);
    ok_ = block_ && partial_;
}

// Moves the unread tail of the block (less than a record) to its start and fills the
// rest from the stream. A short read means the end of the file or a read error.
bool price_record_reader::refill()
{
    if (at_end_)
        return false;
    const std::size_t tail = block_used_ - block_offset_;
    std::memmove(block_.get(), block_.get() + block_offset_, tail);
    block_offset_ = 0;
    block_used_ = tail;
    const std::size_t wanted = block_capacity_ - tail;
    const std::size_t got = std::fread(block_.get() + tail, 1, wanted, stream_);
    block_used_ += got;
    if (got < wanted) {
        at_end_ = true;
        read_failed_ = std::ferror(stream_) != 0;
    }
    return got > 0;
}

std::size_t price_record_reader::read_price_records(const unsigned char*& first,
                                                    std::size_t max_records)
{
    if (record_bytes_ == 0 || !ok_ || max_records == 0)
        return 0;
    while (block_used_ - block_offset_ < record_bytes_) {
        if (!refill())
            break;
    }
    const std::size_t available = block_used_ - block_offset_;
    if (available >= record_bytes_) {
        const std::size_t whole_records = available / record_bytes_;
        const std::size_t count = whole_records < max_records ? whole_records : max_records;
        first = block_.get() + block_offset_;
        block_offset_ += count * record_bytes_;
        return count;
    }
    // The file ends inside a record. After a read error its bytes are not the file's
    // end, so they give no line; otherwise its whole values count, the rest are zero.
    const std::size_t whole_values_bytes = available / VALUE_BYTES * VALUE_BYTES;
    block_offset_ = block_used_;
    if (read_failed_ || whole_values_bytes == 0)
        return 0;
    std::memset(partial_.get(), 0, record_bytes_);
    std::memcpy(partial_.get(), block_.get() + block_used_ - available, whole_values_bytes);
    first = partial_.get();
    return 1;
}

price_data_result export_price_data(std::FILE* price_data, const field_layout& layout,
                                    export_writer& out)
{
    price_record_reader reader(price_data, layout.field_count);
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

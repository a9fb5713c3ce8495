#include "metastock/price_data.h"

#include <cstring>

price_record_reader::price_record_reader(std::FILE* stream, const field_layout& layout) : stream_(stream)
{
    if (layout.field_count <= 0)
        return; // records of no values: nothing to read
    // A record size that no memory holds (or that overflows) leaves the reader not ok().
    if (static_cast<std::uint64_t>(layout.field_count) > SIZE_MAX / PRICE_VALUE_BYTES / 2) {
        ok_ = false;
        return;
    }
    record_bytes_ = static_cast<std::size_t>(layout.field_count) * PRICE_VALUE_BYTES;
    date_offset_ = static_cast<std::size_t>(layout.date_position) * PRICE_VALUE_BYTES;
    close_offset_ = static_cast<std::size_t>(layout.close_position) * PRICE_VALUE_BYTES;
}

std::span<unsigned char> price_record_reader::record_block()
{
    if (!own_block_)
        own_block_ = platform::obtain_array<unsigned char>(record_bytes_);
    return own_block_ ? std::span<unsigned char>(own_block_.get(), record_bytes_) : std::span<unsigned char>();
}

// Whole records only are asked for, so a read ends inside a record only at the end of
// the file or at a read error.
std::span<const unsigned char> price_record_reader::read_records(std::span<unsigned char> room)
{
    if (record_bytes_ == 0 || !ok_)
        return {};
    const std::size_t wanted = room.size() / record_bytes_ * record_bytes_;
    while (!at_end_) {
        const std::size_t got = std::fread(room.data(), 1, wanted, stream_);
        if (got < wanted) {
            at_end_ = true;
            read_failed_ = std::ferror(stream_) != 0;
        }
        unsigned char* first = room.data();
        std::size_t bytes = got;
        if (!header_dropped_) {
            if (bytes < record_bytes_)
                return {}; // the file ends inside its header record
            header_dropped_ = true;
            first += record_bytes_;
            bytes -= record_bytes_;
        }
        std::size_t whole = bytes / record_bytes_ * record_bytes_;
        // The file ends inside a record. After a read error its bytes are not the file's
        // end, so they give no line; otherwise its whole values count, the rest are zero.
        // The room holds the whole record, past what was read.
        const std::size_t whole_values_bytes = (bytes - whole) / PRICE_VALUE_BYTES * PRICE_VALUE_BYTES;
        if (!read_failed_ && whole_values_bytes > 0) {
            std::memset(first + whole + whole_values_bytes, 0, record_bytes_ - whole_values_bytes);
            whole += record_bytes_;
        }
        if (whole > 0)
            return {first, whole};
    }
    return {};
}

#include "metastock/price_data.h"

#include <algorithm>
#include <cassert>
#include <cstring>

price_record_reader::price_record_reader(byte_source& file, const field_layout& layout) : file_(file)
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

// Whole records only are asked for, so a read ends inside a record only at the end of
// the file or at a read error.
std::span<const unsigned char> price_record_reader::read_records(std::span<unsigned char> room)
{
    if (record_bytes_ == 0 || !ok_)
        return {};
    const std::size_t wanted = room.size() / record_bytes_ * record_bytes_;
    while (!at_end_) {
        const std::size_t got = file_.read(room.first(wanted));
        at_end_ = got < wanted;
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
        if (!file_.failed() && whole_values_bytes > 0) {
            std::memset(first + whole + whole_values_bytes, 0, record_bytes_ - whole_values_bytes);
            whole += record_bytes_;
        }
        if (whole > 0)
            return {first, whole};
    }
    return {};
}

namespace {

// Keeps the value at `offset` of a record where the piece of it just read, from
// `piece_offset` of the record on, holds it whole. Pieces are whole values until the
// file ends, so no value lies across two of them.
void keep_value(std::span<const unsigned char> piece, std::size_t piece_offset, std::size_t offset,
                unsigned char* value)
{
    if (offset >= piece_offset && offset - piece_offset + PRICE_VALUE_BYTES <= piece.size())
        std::memcpy(value, piece.data() + (offset - piece_offset), PRICE_VALUE_BYTES);
}

} // namespace

bool price_record_reader::read_shortened_record(std::span<unsigned char> block,
                                                std::span<unsigned char, SHORTENED_RECORD_BYTES> shortened)
{
    if (record_bytes_ == 0 || !ok_)
        return false;
    const std::size_t piece_bytes = block.size() / PRICE_VALUE_BYTES * PRICE_VALUE_BYTES;
    assert(piece_bytes > 0);
    while (!at_end_) {
        std::fill(shortened.begin(), shortened.end(), 0);
        std::size_t read = 0;
        while (read < record_bytes_) {
            const std::size_t wanted = std::min(piece_bytes, record_bytes_ - read);
            const std::size_t got = file_.read(block.first(wanted));
            keep_value(block.first(got), read, date_offset_, shortened.data());
            keep_value(block.first(got), read, close_offset_, shortened.data() + PRICE_VALUE_BYTES);
            read += got;
            if (got < wanted) {
                at_end_ = true;
                break;
            }
        }
        if (!header_dropped_) {
            header_dropped_ = true; // where the file ends inside it, nothing follows
            continue;
        }
        // As in read_records: a record cut short by a read error gives no line, one cut
        // by the end of the file gives its line where it holds a whole value.
        return read == record_bytes_ || (!file_.failed() && read >= PRICE_VALUE_BYTES);
    }
    return false;
}

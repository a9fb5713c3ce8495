#include "metastock/price_data.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/memory.h"

namespace {

constexpr std::size_t VALUE_BYTES = 4;

} // namespace

price_record_reader::price_record_reader(std::FILE* stream, std::int64_t field_count,
                                         std::span<unsigned char> lent_block)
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
    if (lent_block.size() >= record_bytes_) {
        block_ = lent_block.data();
        block_capacity_ = lent_block.size() / record_bytes_ * record_bytes_;
        return;
    }
    block_capacity_ = record_bytes_ >= PRICE_BLOCK_BYTES ? record_bytes_
                                                          : PRICE_BLOCK_BYTES / record_bytes_ * record_bytes_;
    own_block_ = platform::obtain_array<unsigned char>(block_capacity_);
    block_ = own_block_.get();
    ok_ = block_ != nullptr;
}

// Moves the unread tail of the block (less than a record) to its start and fills the
// rest from the stream. A short read means the end of the file or a read error.
bool price_record_reader::refill()
{
    if (at_end_)
        return false;
    const std::size_t tail = block_used_ - block_offset_;
    std::memmove(block_, block_ + block_offset_, tail);
    block_offset_ = 0;
    block_used_ = tail;
    const std::size_t wanted = block_capacity_ - tail;
    const std::size_t got = std::fread(block_ + tail, 1, wanted, stream_);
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
        first = block_ + block_offset_;
        block_offset_ += count * record_bytes_;
        return count;
    }
    // The file ends inside a record. After a read error its bytes are not the file's
    // end, so they give no line; otherwise its whole values count, the rest are zero.
    // The block holds a whole record, so the partial one is completed at its start.
    const std::size_t whole_values_bytes = available / VALUE_BYTES * VALUE_BYTES;
    block_offset_ = block_used_;
    if (read_failed_ || whole_values_bytes == 0)
        return 0;
    std::memmove(block_, block_ + block_used_ - available, whole_values_bytes);
    std::memset(block_ + whole_values_bytes, 0, record_bytes_ - whole_values_bytes);
    block_used_ = block_offset_ = record_bytes_; // nothing more to hand out
    first = block_;
    return 1;
}

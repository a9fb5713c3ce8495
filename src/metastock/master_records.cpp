/*
 * Copies the master's records into one growing buffer, then replays them one at a time. read()
 * comes first: it drops the header, appends records until the file ends, a read fails or the limit
 * is reached, and notes in after_ which of these happened. next() hands out the buffered bytes
 * and, once they are used up, lets after_ choose between a final result and reading on from the
 * same stream.
 */
#include "metastock/master_records.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Enough for every master a data directory holds (255 securities and the header).
constexpr std::size_t FIRST_KEPT_RECORDS = 256;

} // namespace

master_read_result master_records::next(unsigned char (&record_image)[MASTER_RECORD_SIZE], master_entry& entry)
{
    if (taken_ < size_) {
        // Less than a full record only for a last one cut short: with 60 bytes kept, the second
        // call copies 7 and entry_of_record zeroes the other 46.
        const std::size_t size = std::min(MASTER_RECORD_SIZE, size_ - taken_);
        std::memcpy(record_image, bytes_.get() + taken_, size);
        taken_ += size;
        entry_of_record(record_image, size, entry);
        return master_read_result::entry;
    }
    switch (after_) {
    case after_kept::end:
        return master_read_result::end;
    case after_kept::error:
        return master_read_result::error;
    case after_kept::stream:
        break;
    }
    return read_master_entry(master_, record_image, entry);
}

std::bitset<256> master_records::named_file_numbers() const
{
    std::bitset<256> named;
    // Records still in the stream could name any number, so none may be ruled out.
    if (after_ == after_kept::stream)
        return named.set();
    for (std::size_t k = 0; k < kept(); ++k)
        named[file_number(k)] = true;
    return named;
}

bool master_records::grow()
{
    // Doubling from 256 records meets the limit of 65536 exactly after eight steps, so the
    // capacity stays a whole number of records.
    const std::size_t capacity =
        std::min(capacity_ == 0 ? FIRST_KEPT_RECORDS * MASTER_RECORD_SIZE : 2 * capacity_,
                 MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE);
    platform::obtained_array<unsigned char> bytes = platform::obtain_array<unsigned char>(capacity);
    if (!bytes)
        return false;
    // The old block is replaced only after its bytes are copied; a failed allocation leaves the
    // kept records as they were.
    if (size_ > 0)
        std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
}

bool master_records::read(std::FILE* master)
{
    master_ = master;
    if (!skip_master_header(master)) {
        after_ = after_kept::error;
        return true;
    }
    // Record by record, as the walk read them before: a read that fails gives no record
    // of the bytes it moved, and the records before it are walked.
    for (;;) {
        if (capacity_ - size_ < MASTER_RECORD_SIZE) {
            if (capacity_ == MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE) {
                // Also reached when the master ends exactly at the limit; next() then finds the
                // end in the stream.
                after_ = after_kept::stream;
                return true;
            }
            if (!grow())
                return false;
        }
        const std::size_t got = std::fread(bytes_.get() + size_, 1, MASTER_RECORD_SIZE, master);
        if (std::ferror(master)) {
            after_ = after_kept::error;
            return true;
        }
        if (got == 0) {
            after_ = after_kept::end;
            return true;
        }
        size_ += got;
    }
}

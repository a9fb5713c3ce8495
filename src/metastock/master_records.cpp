/*
 * Keeps a master's records in one growing block of bytes and hands them out one at a time. read()
 * must come first: it drops the header, fills the block and sets after_, which says what follows
 * the kept bytes: the end, a failure or more records in the source. next() uses up the block
 * before it acts on after_, so a failure shows only after the records read ahead of it.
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
    case after_kept::source:
        break;
    }
    // The source stands at the start of a record here: read() leaves it unread only past a full
    // block, which holds whole records.
    return read_master_entry(*master_, record_image, entry);
}

std::bitset<256> master_records::named_file_numbers() const
{
    std::bitset<256> named;
    if (after_ == after_kept::source)
        return named.set();
    for (std::size_t k = 0; k < kept(); ++k)
        named[file_number(k)] = true;
    return named;
}

bool master_records::grow()
{
    // 256 records of 53 bytes make 13568 at first; eight doublings reach the cap of 65536 records
    // exactly, so the capacity stays a whole number of records.
    const std::size_t capacity = std::min(capacity_ == 0 ? FIRST_KEPT_RECORDS * MASTER_RECORD_SIZE : 2 * capacity_,
                                          MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE);
    platform::obtained_array<unsigned char> bytes = platform::obtain_array<unsigned char>(system_, capacity);
    if (!bytes)
        return false;
    if (size_ > 0)
        std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
}

bool master_records::read(byte_source& master)
{
    master_ = &master;
    if (!skip_master_header(master)) {
        after_ = after_kept::error;
        return true;
    }
    for (;;) {
        if (size_ == capacity_) {
            if (capacity_ == MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE) {
                after_ = after_kept::source;
                return true;
            }
            if (!grow())
                return false;
        }
        const std::size_t room = capacity_ - size_;
        const std::size_t got = master.read({bytes_.get() + size_, room});
        if (master.failed()) {
            // A record the failure cut gives nothing: the rest of it was lost, not
            // missing from the file.
            size_ += got / MASTER_RECORD_SIZE * MASTER_RECORD_SIZE;
            after_ = after_kept::error;
            return true;
        }
        size_ += got;
        if (got < room) {
            after_ = after_kept::end;
            return true;
        }
    }
}

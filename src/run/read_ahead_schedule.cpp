/*
 * Keeps a window of hints moving ahead of the walk; `named_until_` only grows, so no record is
 * named twice.
 */
#include "run/read_ahead_schedule.h"

#include <algorithm>
#include <new>

#include "run/data_paths.h"

void read_ahead_schedule::after_taken(const master_records& records, platform::data_directory& directory,
                                      read_ahead_hints& hints) noexcept
{
    // With 1 record taken and 10 kept this is 5: indexes 0 to 4, the security at hand and four
    // after it.
    const std::size_t until = std::min(records.kept(), records.taken() + READ_AHEAD_SECURITIES);
    try {
        for (; named_until_ < until; ++named_until_) {
            const unsigned file_number = records.file_number(named_until_);
            if (!regular_price_files_[file_number])
                continue;
            const bool cached = hints.name(directory, security_file_names_of(file_number).price_data, READ_AHEAD_BYTES);
            cached_in_a_row_ = cached ? cached_in_a_row_ + 1 : 0;
            if (cached_in_a_row_ > READ_AHEAD_SECURITIES) {
                // Leaves later calls an empty range, which ends the hints for good.
                named_until_ = records.kept();
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        named_until_ = records.kept(); // a hint is not worth the memory
    }
}

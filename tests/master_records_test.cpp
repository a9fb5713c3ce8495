#include "metastock/byte_source.h"
#include "metastock/master_records.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A master of the header and one record per file number in `file_numbers`, the last
// cut to `last_record_bytes` where that is given.
std::string master_of(const std::vector<unsigned>& file_numbers, std::size_t last_record_bytes = MASTER_RECORD_SIZE)
{
    std::string bytes(MASTER_RECORD_SIZE, '\x7F');
    for (const unsigned file_number : file_numbers) {
        std::string record(MASTER_RECORD_SIZE, '\0');
        record[0] = static_cast<char>(file_number);
        record.replace(7, 4, "NAME");
        bytes += record;
    }
    // The last record is cut by shortening the whole string: 5 bytes keep its file number but
    // nothing of the name at bytes 7 to 10. An empty list has no record to cut, and its header
    // must stay whole.
    if (!file_numbers.empty())
        bytes.resize(bytes.size() - MASTER_RECORD_SIZE + last_record_bytes);
    return bytes;
}

std::vector<unsigned> numbered(std::size_t count, const std::function<unsigned(std::size_t)>& file_number)
{
    std::vector<unsigned> numbers(count);
    for (std::size_t k = 0; k < count; ++k)
        numbers[k] = file_number(k);
    return numbers;
}

// The offset in the master of byte `at` of record `k` (from 0, after the header).
constexpr std::size_t byte_of_record(std::size_t k, std::size_t at) { return (k + 1) * MASTER_RECORD_SIZE + at; }

// The records next() hands out where reading does not fail: all of them.
constexpr std::size_t EVERY_RECORD = SIZE_MAX;

struct records_case {
    const char* name;
    std::vector<unsigned> file_numbers; // of the master's records, in order
    std::size_t last_record_bytes;
    bool unreadable;
    master_read_result after_records;             // what next() gives once the walked ones are taken
    std::size_t fail_after = memory_bytes::NEVER; // where reading the master fails
    std::size_t walked = EVERY_RECORD;            // the records next() hands out
};

void PrintTo(const records_case& c, std::ostream* out) { *out << c.name; }

class kept_master_records : public testing::TestWithParam<records_case> {};

TEST_P(kept_master_records, are_handed_out_in_order_and_name_their_file_numbers)
{
    const records_case& c = GetParam();
    const std::string bytes = master_of(c.file_numbers, c.last_record_bytes);
    memory_bytes master(bytes, c.fail_after);
    master_records records(platform::native_system());
    ASSERT_TRUE(records.read(master));
    EXPECT_EQ(records.unreadable(), c.unreadable);

    const std::size_t walked = std::min(c.walked, c.file_numbers.size());
    const std::size_t kept = std::min(walked, MAX_KEPT_MASTER_RECORDS);
    ASSERT_EQ(records.kept(), kept);
    std::bitset<256> named;
    for (std::size_t k = 0; k < kept; ++k) {
        ASSERT_EQ(records.file_number(k), c.file_numbers[k]) << "record " << k;
        named[c.file_numbers[k]] = true;
    }
    // Records left in the source may name any file number.
    if (walked > kept)
        named.set();
    EXPECT_EQ(records.named_file_numbers(), named);

    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    for (std::size_t k = 0; k < walked; ++k) {
        ASSERT_EQ(records.next(image, entry), master_read_result::entry) << "record " << k;
        ASSERT_EQ(entry.file_number, c.file_numbers[k]) << "record " << k;
        ASSERT_EQ(entry.issue_name, k + 1 == c.file_numbers.size() && c.last_record_bytes < 11 ? "" : "NAME")
            << "record " << k;
        ASSERT_EQ(records.taken(), std::min(k + 1, kept)) << "record " << k;
    }
    EXPECT_EQ(records.next(image, entry), c.after_records);
    EXPECT_EQ(records.next(image, entry), c.after_records);
}

INSTANTIATE_TEST_SUITE_P(
    masters, kept_master_records,
    testing::Values(
        records_case{"empty", {}, MASTER_RECORD_SIZE, false, master_read_result::end},
        records_case{"unreadable", {}, MASTER_RECORD_SIZE, true, master_read_result::error, 0},
        records_case{"last_record_cut_short", {7, 0, 255}, 5, false, master_read_result::end},
        records_case{"one_file_number_named_twice", {3, 3}, MASTER_RECORD_SIZE, false, master_read_result::end},
        // Past the records the first memory holds, the grown memory keeps the earlier ones.
        records_case{"more_than_a_data_directory_holds", numbered(300, [](std::size_t k) { return k % 200; }),
                     MASTER_RECORD_SIZE, false, master_read_result::end},
        records_case{
            "past_the_kept_records",
            numbered(MAX_KEPT_MASTER_RECORDS + 2, [](std::size_t k) { return k < MAX_KEPT_MASTER_RECORDS ? 1u : 2u; }),
            MASTER_RECORD_SIZE, false, master_read_result::end},
        // The records are read in pieces as large as their memory: a piece filled to
        // its end, and a last record cut by the end of the file in a later piece.
        records_case{"as_many_as_the_first_memory_holds", numbered(256, [](std::size_t k) { return k; }),
                     MASTER_RECORD_SIZE, false, master_read_result::end},
        records_case{"last_record_cut_short_in_a_later_piece", numbered(300, [](std::size_t k) { return k % 200; }), 30,
                     false, master_read_result::end},
        // A read that fails keeps the whole records before it, none of a record it cut
        // (its file number is not named), also in a later piece.
        records_case{"failure_inside_a_record",
                     {1, 2, 3, 4},
                     MASTER_RECORD_SIZE,
                     false,
                     master_read_result::error,
                     byte_of_record(2, 20),
                     2},
        records_case{"failure_at_the_start_of_a_record",
                     {1, 2, 3, 4},
                     MASTER_RECORD_SIZE,
                     false,
                     master_read_result::error,
                     byte_of_record(2, 0),
                     2},
        records_case{"failure_inside_record_1",
                     {1, 2},
                     MASTER_RECORD_SIZE,
                     true,
                     master_read_result::error,
                     byte_of_record(0, 10),
                     0},
        records_case{"failure_inside_the_header",
                     {1, 2},
                     MASTER_RECORD_SIZE,
                     true,
                     master_read_result::error,
                     byte_of_record(0, 0) - 1,
                     0},
        records_case{"failure_inside_a_record_of_a_later_piece",
                     numbered(400, [](std::size_t k) { return k < 300 ? 1u : 2u; }), MASTER_RECORD_SIZE, false,
                     master_read_result::error, byte_of_record(300, 52), 300},
        records_case{"failure_inside_a_last_record_cut_short",
                     {1, 2, 3},
                     30,
                     false,
                     master_read_result::error,
                     byte_of_record(2, 20),
                     2}),
    [](const testing::TestParamInfo<records_case>& info) { return info.param.name; });

} // namespace

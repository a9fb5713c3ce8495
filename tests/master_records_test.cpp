#include "metastock/master_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_fixture.h"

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

// A stream opened for writing only: every read of it fails.
unique_file unreadable_file()
{
    const std::string path = testing::TempDir() + "unreadable_master";
    unique_file file(std::fopen(path.c_str(), "wb"));
    std::remove(path.c_str());
    return file;
}

struct records_case {
    const char* name;
    std::vector<unsigned> file_numbers; // of the records, in order
    std::size_t last_record_bytes;
    bool unreadable;
    master_read_result after_records;   // what next() gives once they are taken
};

void PrintTo(const records_case& c, std::ostream* out) { *out << c.name; }

class kept_master_records : public testing::TestWithParam<records_case> {};

TEST_P(kept_master_records, are_handed_out_in_order_and_name_their_file_numbers)
{
    const records_case& c = GetParam();
    const unique_file master =
        c.unreadable ? unreadable_file() : file_holding(master_of(c.file_numbers, c.last_record_bytes));
    ASSERT_TRUE(master);
    master_records records;
    ASSERT_TRUE(records.read(master.get()));
    EXPECT_EQ(records.unreadable(), c.unreadable);

    const std::size_t kept = std::min(c.file_numbers.size(), MAX_KEPT_MASTER_RECORDS);
    ASSERT_EQ(records.kept(), kept);
    std::bitset<256> named;
    for (std::size_t k = 0; k < kept; ++k) {
        ASSERT_EQ(records.file_number(k), c.file_numbers[k]) << "record " << k;
        named[c.file_numbers[k]] = true;
    }
    // Records left in the stream may name any file number.
    if (c.file_numbers.size() > kept)
        named.set();
    EXPECT_EQ(records.named_file_numbers(), named);

    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    for (std::size_t k = 0; k < c.file_numbers.size(); ++k) {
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
        records_case{"unreadable", {}, MASTER_RECORD_SIZE, true, master_read_result::error},
        records_case{"last_record_cut_short", {7, 0, 255}, 5, false, master_read_result::end},
        records_case{"one_file_number_named_twice", {3, 3}, MASTER_RECORD_SIZE, false, master_read_result::end},
        // Past the records the first memory holds, the grown memory keeps the earlier ones.
        records_case{"more_than_a_data_directory_holds", numbered(300, [](std::size_t k) { return k % 200; }),
                     MASTER_RECORD_SIZE, false, master_read_result::end},
        records_case{"past_the_kept_records",
                     numbered(MAX_KEPT_MASTER_RECORDS + 2,
                              [](std::size_t k) { return k < MAX_KEPT_MASTER_RECORDS ? 1u : 2u; }),
                     MASTER_RECORD_SIZE, false, master_read_result::end}),
    [](const testing::TestParamInfo<records_case>& info) { return info.param.name; });

} // namespace

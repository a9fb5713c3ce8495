#include "metastock/byte_source.h"
#include "metastock/price_data.h"
#include "platform/system.h"
#include "run/price_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "datadir_writer.h"
#include "support/datadir_bytes.h"
#include "support/files.h"

namespace {

std::string record(const std::vector<float>& values) { return test_support::mbf_record(values); }

// Positions count four-byte slots from zero, so layout_of(7, 0, 4) takes the date from bytes 0 to
// 3 and the close from bytes 16 to 19 of a 28-byte record.
field_layout layout_of(std::int64_t field_count, std::int64_t date_position, std::int64_t close_position)
{
    return field_layout{field_count, date_position, close_position};
}

// The export lines that the price data `bytes` give under `layout`, and the result.
struct exported {
    // Holds only what the price data gave; the filler's lines are already cut off.
    std::string lines;
    price_data_result result;
};

// The lines of `filler` records of zeros, which the writer takes first where there are
// any: the file's records then begin with that little room left in the writer's job.
const std::string zero_line = "Q      0 0.000000\r\n";

// The block records longer than the writer takes are read through, as large as the
// run's.
constexpr std::size_t LONG_RECORD_BLOCK_BYTES = 64 * 1024;

exported export_bytes(const std::string& bytes, const field_layout& layout, std::size_t filler = 0)
{
    static int exports = 0;
    const std::filesystem::path out_path =
        std::filesystem::temp_directory_path() /
        ("msexport-price-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++exports) + ".exp");
    memory_bytes price_data(bytes);
    platform::native_handle file = platform::NO_HANDLE;
    EXPECT_TRUE(platform::native_system().open_to_write(out_path.string(), file).ok());
    export_writer out(platform::native_system(), file);
    const record_layout zeros{static_cast<std::size_t>(layout.field_count) * 4, 0, 0};
    for (std::size_t left = filler; left > 0;) {
        const std::span<unsigned char> room = out.record_room(zeros);
        const std::size_t taken = std::min(left, room.size() / zeros.record_bytes);
        std::fill_n(room.data(), taken * zeros.record_bytes, 0);
        out.add_records(room.data(), taken, zeros);
        left -= taken;
    }
    std::vector<unsigned char> block(LONG_RECORD_BLOCK_BYTES);
    const price_data_result result = export_price_data(price_data, layout, block, out);
    EXPECT_TRUE(out.close());
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::filesystem::remove(out_path);
    std::string lines = text.str();
    for (std::size_t i = 0; i < filler; ++i) {
        EXPECT_EQ(lines.compare(0, zero_line.size(), zero_line), 0);
        lines.erase(0, zero_line.size());
    }
    return {lines, result};
}

struct price_case {
    const char* name;
    field_layout layout;
    std::string bytes;
    std::string lines;
};

// Makes a failure show the case's name instead of a dump of its bytes.
void PrintTo(const price_case& c, std::ostream* out) { *out << c.name; }

// The header is all 99 so that any of its values leaking into a line would show.
const std::string header7 = record({99, 99, 99, 99, 99, 99, 99});

class price_data_files : public testing::TestWithParam<price_case> {};

// Read into a job with all its room, and with room for one, two or three records left
// (the header record, a partial record or both then come at the end of a room).
TEST_P(price_data_files, give_one_quote_line_per_record)
{
    const price_case& c = GetParam();
    for (const std::size_t room_left : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        // Zero stands for no filler at all. Otherwise a room_left of 2 writes JOB_LINES - 2 lines
        // first, leaving two in that job.
        const std::size_t filler = room_left == 0 ? 0 : export_writer::JOB_LINES - room_left;
        const exported got = export_bytes(c.bytes, c.layout, filler);
        EXPECT_EQ(got.result, price_data_result::complete) << "room for " << room_left;
        EXPECT_EQ(got.lines, c.lines) << "room for " << room_left;
    }
}

// The date and close of each record the reader gives, read as whole records into room
// for many.
std::vector<std::string> values_of_whole_records(const std::string& bytes, const field_layout& layout)
{
    memory_bytes price_data(bytes);
    price_record_reader reader(price_data, layout);
    std::vector<unsigned char> room(64 * reader.record_bytes());
    std::vector<std::string> values;
    for (std::span<const unsigned char> read; !(read = reader.read_records(room)).empty();) {
        for (std::size_t at = 0; at < read.size(); at += reader.record_bytes()) {
            const auto* const record = reinterpret_cast<const char*>(read.data() + at);
            values.push_back(std::string(record + reader.date_offset(), PRICE_VALUE_BYTES) +
                             std::string(record + reader.close_offset(), PRICE_VALUE_BYTES));
        }
    }
    return values;
}

// The same, each record read a piece at a time through a block of `block_bytes`.
std::vector<std::string> values_of_records_in_pieces(const std::string& bytes, const field_layout& layout,
                                                     std::size_t block_bytes)
{
    memory_bytes price_data(bytes);
    price_record_reader reader(price_data, layout);
    std::vector<unsigned char> block(block_bytes);
    std::vector<std::string> values;
    unsigned char shortened[SHORTENED_RECORD_BYTES];
    while (reader.read_shortened_record(block, shortened))
        values.emplace_back(reinterpret_cast<const char*>(shortened), sizeof shortened);
    return values;
}

// Blocks of one value, of a value and a half (a piece is whole values), and of two and
// three: the date, the close, the header's end and a partial record's end then fall
// inside a piece, at its start or at its end.
TEST_P(price_data_files, give_the_same_values_read_a_piece_at_a_time)
{
    const price_case& c = GetParam();
    const std::vector<std::string> whole = values_of_whole_records(c.bytes, c.layout);
    for (const std::size_t block_bytes : {4, 6, 8, 12})
        EXPECT_EQ(values_of_records_in_pieces(c.bytes, c.layout, block_bytes), whole) << "block of " << block_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    edge_cases, price_data_files,
    testing::Values(price_case{"empty_file", layout_of(7, 0, 4), "", ""},
                    price_case{"header_only", layout_of(7, 0, 4), header7, ""},
                    price_case{"header_cut_short", layout_of(7, 0, 4), header7.substr(0, 10), ""},
                    price_case{
                        "records_in_file_order", layout_of(7, 0, 4),
                        header7 + record({930105, 1, 2, 3, 12.0078125f, 5, 0}) + record({1010102, 1, 2, 3, 0, 5, 0}),
                        "Q 930105 12.007813\r\nQ 1010102 0.000000\r\n"},
                    price_case{"one_to_three_trailing_bytes_ignored", layout_of(2, 0, 1),
                               record({0, 0}) + record({10102, 1.5f}) + "\x01\x02\x03", "Q  10102 1.500000\r\n"},
                    price_case{"partial_record_with_both_slots", layout_of(4, 0, 1),
                               record({0, 0, 0, 0}) + record({1, 2, 3, 4}) + record({5, 6}) + "\x7F",
                               "Q      1 2.000000\r\nQ      5 6.000000\r\n"},
                    price_case{"partial_record_without_close_slot", layout_of(4, 0, 3),
                               record({0, 0, 0, 0}) + record({1, 2, 3, 4}) + record({5, 6, 7}) + "\x01\x02\x03",
                               "Q      1 4.000000\r\nQ      5 0.000000\r\n"},
                    price_case{"partial_record_without_date_slot", layout_of(3, 2, 0),
                               record({0, 0, 0}) + record({7, 8, 9}) + record({4.25f}),
                               "Q      9 7.000000\r\nQ      0 4.250000\r\n"},
                    price_case{"partial_first_record_shows_nothing_of_the_header", layout_of(3, 1, 2),
                               header7.substr(0, 12) + record({1}), "Q      0 0.000000\r\n"},
                    price_case{"close_before_date_in_the_record", layout_of(3, 2, 0),
                               record({0, 0, 0}) + record({-2.5f, 0, 930105}), "Q 930105 -2.500000\r\n"},
                    price_case{"small_exponents_are_zero", layout_of(2, 0, 1),
                               record({0, 0}) +
                                   [] {
                                       std::string bytes;
                                       for (const auto& v : {datadir::make_mbf_bytes(1, true, 0x123456),
                                                             datadir::make_mbf_bytes(2, false, 0x7FFFFF)})
                                           bytes.append(v.begin(), v.end());
                                       return bytes;
                                   }(),
                               "Q      0 0.000000\r\n"}),
    [](const testing::TestParamInfo<price_case>& info) { return info.param.name; });

// Every record across the writer's jobs: record sizes that do and do not divide a job's
// room, one that fills a job alone, and records larger than a job takes (shortened to
// their two values on the way), the last one partial.
TEST(price_data_blocks, every_record_across_job_boundaries)
{
    const auto largest = static_cast<std::int64_t>(export_writer::RECORD_BYTES_MAX / 4);
    for (const std::int64_t field_count :
         {std::int64_t{1}, std::int64_t{3}, std::int64_t{7}, std::int64_t{40000}, largest, largest + 1}) {
        const int records = field_count >= 40000 ? 5 : 60000;
        std::vector<float> values(static_cast<std::size_t>(field_count), 0.0f);
        std::string bytes = record(values);
        std::string expected;
        for (int i = 1; i <= records; ++i) {
            values.front() = static_cast<float>(i);
            values.back() = static_cast<float>(i) + 0.25f;
            bytes += record(values);
            char line[64];
            (void)std::snprintf(line, sizeof line, "Q %6d %d.250000\r\n", i, i);
            expected += line;
        }
        if (field_count > 1) { // a final record holding its date alone
            bytes += record({static_cast<float>(records + 1)});
            char line[64];
            (void)std::snprintf(line, sizeof line, "Q %6d 0.000000\r\n", records + 1);
            expected += line;
        }
        const exported got = export_bytes(bytes + "\x01", layout_of(field_count, 0, field_count - 1));
        EXPECT_EQ(got.result, price_data_result::complete);
        EXPECT_TRUE(test_support::same_bytes(got.lines, expected)) << "field count " << field_count;
    }
}

TEST(price_data_blocks, a_record_size_beyond_memory_is_refused)
{
    const exported got = export_bytes(header7, layout_of(INT64_MAX / 2, 0, 1));
    EXPECT_EQ(got.result, price_data_result::records_too_large);
    EXPECT_EQ(got.lines, "");
}

} // namespace

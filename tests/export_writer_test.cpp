// The export writer's jobs: the same bytes however many threads format them and wherever
// the jobs are cut, and a refused write known at the same line in every run.
#include "export/export_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "support/datadir_bytes.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// `path` created or emptied, open for the writer; NO_HANDLE where it cannot be.
platform::native_handle opened_empty(const std::string& path)
{
    platform::system& system = platform::native_system();
    platform::native_handle file = platform::NO_HANDLE;
    if (!system.open_to_write(path, file).ok())
        return platform::NO_HANDLE;
    if (!system.truncate(file, 0).ok()) {
        system.close(file);
        return platform::NO_HANDLE;
    }
    return file;
}

// Records of three values, the close before the date.
constexpr record_layout LAYOUT{12, 8, 0};

// A security as the writer gets it: its texts and its lines' values.
struct security {
    std::string issue_name;
    std::string symbol;
    std::vector<quote_values> lines;
};

// The bytes the writer must give, built line by line without jobs.
std::string expected_export(const std::vector<security>& securities)
{
    std::string text;
    for (const security& s : securities) {
        text += test_support::heading_lines(s.issue_name, s.symbol);
        for (const quote_values& line : s.lines) {
            char numbers[2 * BINARY32_TEXT_MAX + 1 + BINARY32_SCRATCH_BYTES];
            text.append("Q ");
            text.append(numbers, append_quote_numbers(numbers, line.date, line.close));
            text.append("\r\n");
        }
    }
    return text;
}

std::vector<quote_values> lines_of(std::size_t count, float first_date)
{
    std::vector<quote_values> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back({first_date + static_cast<float>(i % 1000), 10.0f + static_cast<float>(i) / 64.0f});
    return lines;
}

// The raw records of `lines`.
std::string records_of(const std::vector<quote_values>& lines)
{
    std::string bytes;
    for (const quote_values& line : lines)
        bytes += test_support::mbf(line.close) + test_support::mbf(0.5f) + test_support::mbf(line.date);
    return bytes;
}

// Writes `count` records from `bytes` through the writer's rooms; false where a room
// was refused.
bool add_records(export_writer& out, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const std::span<unsigned char> room = out.record_room(LAYOUT);
        if (room.empty())
            return false;
        const std::size_t taken = std::min(count, room.size() / LAYOUT.record_bytes);
        std::memcpy(room.data(), bytes, taken * LAYOUT.record_bytes);
        out.add_records(room.data(), taken, LAYOUT);
        bytes += taken * LAYOUT.record_bytes;
        count -= taken;
    }
    return true;
}

// Cuts at every kind of place: heading lines that fill the first job's room for text
// to its last byte, then ones a byte longer than the next job's room; a security of
// more lines than a job holds, and exactly a job's worth; more headings in a row than a
// job keeps runs for; headings alone; a
// text longer than a job's room for text; line breaks inside texts.
std::vector<security> securities_cut_everywhere()
{
    std::vector<security> all;
    // "S <name>\n" and "T E\n" as the writer takes them: the name's bytes and 7 more.
    all.push_back({std::string(export_writer::JOB_TEXT_BYTES - 7, 'F'), "E", lines_of(3, 991201.0f)});
    all.push_back({std::string(export_writer::JOB_TEXT_BYTES - 6, 'G'), "E", lines_of(3, 991201.0f)});
    all.push_back({"LONGER THAN A JOB", "L", lines_of(export_writer::JOB_LINES * 2 + 17, 991201.0f)});
    all.push_back({"A JOB EXACTLY", "J", lines_of(export_writer::JOB_LINES, 1000101.0f)});
    for (std::size_t i = 0; i < 700; ++i) {
        const std::string number = std::to_string(i);
        all.push_back(
            {std::string("SMALL ").append(number), std::string("S").append(number), lines_of(i % 3, 990101.0f)});
    }
    all.push_back({std::string(40000, 'N').append("\nSPLIT"), "WITH\nBREAK\r", lines_of(5, 980101.0f)});
    all.push_back({"", "", {}});
    all.push_back({"LAST", "Z", lines_of(export_writer::JOB_LINES - 1, 1010101.0f)});
    return all;
}

class export_writer_workers : public ::testing::TestWithParam<unsigned> {};

TEST_P(export_writer_workers, give_the_bytes_of_one_line_at_a_time)
{
    const test_support::temp_directory root;
    const std::vector<security> securities = securities_cut_everywhere();
    const std::string path = (root / "tickdump.exp").string();
    export_writer out(platform::native_system(), opened_empty(path), GetParam());
    ASSERT_TRUE(out.has_buffer());
    for (const security& s : securities) {
        out.write_security_lines(s.issue_name, s.symbol);
        // In pieces of every size.
        const std::string records = records_of(s.lines);
        std::size_t at = 0;
        for (std::size_t piece = 1; at < s.lines.size(); piece = piece * 3 + 1) {
            const std::size_t count = std::min(piece, s.lines.size() - at);
            ASSERT_TRUE(add_records(out, records.data() + at * LAYOUT.record_bytes, count));
            at += count;
        }
    }
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(test_support::same_bytes(test_support::read_file(root / "tickdump.exp"), expected_export(securities)));
}

// The caller alone; one worker (the caller formats too); two and three.
INSTANTIATE_TEST_SUITE_P(workers, export_writer_workers, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "_workers";
                         });

// The blocks given ahead of the writes are let go at the close, whoever writes: the file
// takes no more room than its bytes, rounded up to the file system's blocks.
TEST(export_writer_blocks, end_at_the_bytes_of_the_file)
{
    const test_support::temp_directory root;
    const std::vector<security> securities = {{"MANY", "M", lines_of(3 * export_writer::JOB_LINES + 5, 991201.0f)},
                                              {"FEW", "F", lines_of(2, 991201.0f)}};
    for (const unsigned workers : {0u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const std::string path = (root / ("tickdump" + std::to_string(workers) + ".exp")).string();
        const platform::native_handle file = opened_empty(path);
        ASSERT_NE(file, platform::NO_HANDLE);
        export_writer out(platform::native_system(), file, workers, true);
        for (const security& s : securities) {
            out.write_security_lines(s.issue_name, s.symbol);
            const std::string records = records_of(s.lines);
            ASSERT_TRUE(add_records(out, records.data(), s.lines.size()));
        }
        ASSERT_TRUE(out.close());
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(path), expected_export(securities)));
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        const auto block = static_cast<off_t>(std::max<blksize_t>(status.st_blksize, 4096));
        EXPECT_LE(static_cast<off_t>(status.st_blocks) * 512, (status.st_size + block - 1) / block * block + block)
            << status.st_size << " bytes";
    }
}

// A writer let go without close() (a run ended by a throw) still writes every job it
// handed over, to the last byte, and nothing of the one being filled.
TEST(export_writer_blocks, let_go_without_close_write_every_job_handed_over)
{
    const test_support::temp_directory root;
    const std::vector<quote_values> lines = lines_of(2 * export_writer::JOB_LINES + 5, 991201.0f);
    const security handed_over{"HANDED", "H", {lines.begin(), lines.end() - 5}};
    for (const unsigned workers : {0u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const std::string path = (root / ("tickdump" + std::to_string(workers) + ".exp")).string();
        {
            const platform::native_handle file = opened_empty(path);
            ASSERT_NE(file, platform::NO_HANDLE);
            export_writer out(platform::native_system(), file, workers, true);
            out.write_security_lines(handed_over.issue_name, handed_over.symbol);
            const std::string records = records_of(lines);
            ASSERT_TRUE(add_records(out, records.data(), lines.size()));
        }
        EXPECT_TRUE(test_support::same_bytes(test_support::read_file(path), expected_export({handed_over})));
    }
}

platform::native_handle open_full_device()
{
    platform::native_handle full = platform::NO_HANDLE;
    return platform::native_system().open_to_write("/dev/full", full).ok() ? full : platform::NO_HANDLE;
}

// Every write to /dev/full is refused. With workers the caller learns it when
// it begins the job that reuses the memory of the first one, after jobs() full jobs:
// never sooner, never later.
TEST(export_writer_refusal, is_known_at_the_job_that_reuses_the_refused_ones_memory)
{
    // Full jobs of lines, each far more than a write's block, so no line waits for the
    // next job's write.
    constexpr std::size_t in_flight = export_writer::JOBS * export_writer::JOB_LINES;
    const std::string records = records_of(lines_of(in_flight + 1, 991201.0f));
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        const platform::native_handle full = open_full_device();
        if (full == platform::NO_HANDLE)
            GTEST_SKIP() << "no /dev/full here";
        export_writer out(platform::native_system(), full, workers);
        ASSERT_EQ(out.workers(), workers);
        ASSERT_EQ(out.jobs(), export_writer::JOBS);
        EXPECT_TRUE(add_records(out, records.data(), in_flight));
        EXPECT_FALSE(out.failed());
        EXPECT_FALSE(add_records(out, records.data(), 1));
        EXPECT_TRUE(out.failed());
        EXPECT_TRUE(out.record_room(LAYOUT).empty());
        EXPECT_FALSE(out.close());
    }
}

// Without workers the job is written when the next line needs its memory, and the caller
// knows the refusal from that very write on.
TEST(export_writer_refusal, is_known_at_the_very_write_without_threads)
{
    const platform::native_handle full = open_full_device();
    if (full == platform::NO_HANDLE)
        GTEST_SKIP() << "no /dev/full here";
    export_writer out(platform::native_system(), full, 0);
    ASSERT_EQ(out.workers(), 0u);
    const std::string records = records_of(lines_of(export_writer::JOB_LINES + 1, 991201.0f));
    EXPECT_TRUE(add_records(out, records.data(), export_writer::JOB_LINES));
    EXPECT_FALSE(out.failed()) << "nothing written yet";
    EXPECT_FALSE(add_records(out, records.data(), 1));
    EXPECT_TRUE(out.failed());
    out.write_security_lines("AFTER", "A");
    EXPECT_TRUE(out.record_room(LAYOUT).empty());
    EXPECT_FALSE(out.close());
}

} // namespace

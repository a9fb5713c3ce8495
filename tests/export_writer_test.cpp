// The export writer's jobs: the same bytes however many threads format them and wherever
// the jobs are cut, and a refused write known at the same line in every run.
#include "export/export_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/datadir_bytes.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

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
        text += test_support::line_breaks_translated("S " + s.issue_name + "\nT " + s.symbol + "\n");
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

// Cuts at every kind of place: heading lines that fill the first job's room for text
// to its last byte, then ones a byte longer than the next job's room; a security of more lines than a job holds, and exactly a job's
// worth; more headings in a row than a job keeps runs of text for; headings alone; a
// text longer than a job's room for text; line breaks inside texts.
std::vector<security> securities_cut_everywhere()
{
    std::vector<security> all;
    // "S <name>\r\n" and "T E\r\n": the name's bytes and 9 more.
    all.push_back({std::string(export_writer::JOB_TEXT_BYTES - 9, 'F'), "E", lines_of(3, 991201.0f)});
    all.push_back({std::string(export_writer::JOB_TEXT_BYTES - 8, 'G'), "E", lines_of(3, 991201.0f)});
    all.push_back({"LONGER THAN A JOB", "L", lines_of(export_writer::JOB_LINES * 2 + 17, 991201.0f)});
    all.push_back({"A JOB EXACTLY", "J", lines_of(export_writer::JOB_LINES, 1000101.0f)});
    for (std::size_t i = 0; i < 700; ++i) {
        const std::string number = std::to_string(i);
        all.push_back({std::string("SMALL ").append(number), std::string("S").append(number), lines_of(i % 3, 990101.0f)});
    }
    all.push_back({std::string(40000, 'N').append("\nSPLIT"), "WITH\nBREAK\r", lines_of(5, 980101.0f)});
    all.push_back({"", "", {}});
    all.push_back({"LAST", "Z", lines_of(export_writer::JOB_LINES - 1, 1010101.0f)});
    return all;
}

class export_writer_threads : public ::testing::TestWithParam<export_writer::threads> {};

TEST_P(export_writer_threads, give_the_bytes_of_one_line_at_a_time)
{
    const test_support::temp_directory root;
    const std::vector<security> securities = securities_cut_everywhere();
    const std::string path = (root / "tickdump.exp").string();
    export_writer out(std::fopen(path.c_str(), "wb"), GetParam());
    ASSERT_TRUE(out.has_buffer());
    for (const security& s : securities) {
        out.write_security_lines(s.issue_name, s.symbol);
        // In pieces of every size, through both ways in.
        std::size_t at = 0;
        for (std::size_t piece = 1; at < s.lines.size(); piece = piece * 3 + 1) {
            const std::size_t count = std::min(piece, s.lines.size() - at);
            if (piece % 2 == 0) {
                out.write_quote_lines(s.lines.data() + at, count);
                at += count;
                continue;
            }
            const std::span<quote_values> room = out.quote_line_room(count);
            ASSERT_FALSE(room.empty());
            std::copy(s.lines.begin() + static_cast<std::ptrdiff_t>(at),
                      s.lines.begin() + static_cast<std::ptrdiff_t>(at + room.size()), room.begin());
            out.add_quote_lines(room.size());
            at += room.size();
        }
    }
    ASSERT_TRUE(out.close());
    EXPECT_TRUE(test_support::read_file(root / "tickdump.exp") == expected_export(securities));
}

// The caller alone; with the writer's thread; with one and with two formatting threads.
INSTANTIATE_TEST_SUITE_P(threads, export_writer_threads,
                         ::testing::Values(export_writer::threads{.single_threaded = true}, export_writer::threads{},
                                           export_writer::threads{.formatters = 1},
                                           export_writer::threads{.formatters = 2}));

std::FILE* open_full_device()
{
    return std::fopen("/dev/full", "wb");
}

// Every write to /dev/full is refused. With the writer's thread the caller learns it when
// it begins the job that reuses the memory of the first one, after jobs() full jobs:
// never sooner, never later.
TEST(export_writer_refusal, is_known_at_the_job_that_reuses_the_refused_ones_memory)
{
    for (const unsigned formatters : {0u, 2u}) {
        SCOPED_TRACE("formatters " + std::to_string(formatters));
        std::FILE* const full = open_full_device();
        if (full == nullptr)
            GTEST_SKIP() << "no /dev/full here";
        export_writer out(full, {.formatters = formatters});
        ASSERT_TRUE(out.has_writer_thread());
        ASSERT_EQ(out.jobs(), export_writer::JOBS);
        const std::vector<quote_values> lines = lines_of(export_writer::LINES_TAKEN_AFTER_REFUSAL, 991201.0f);
        out.write_quote_lines(lines.data(), lines.size());
        EXPECT_FALSE(out.failed());
        const quote_values one_more{991201.0f, 1.0f};
        out.write_quote_lines(&one_more, 1);
        EXPECT_TRUE(out.failed());
        EXPECT_TRUE(out.quote_line_room(1).empty());
        EXPECT_FALSE(out.close());
    }
}

// Without threads the job is written when the next line needs its memory, and the caller
// knows the refusal from that very write on.
TEST(export_writer_refusal, is_known_at_the_very_write_without_threads)
{
    std::FILE* const full = open_full_device();
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full here";
    export_writer out(full, {.single_threaded = true});
    ASSERT_FALSE(out.has_writer_thread());
    const std::vector<quote_values> lines = lines_of(export_writer::JOB_LINES, 991201.0f);
    out.write_quote_lines(lines.data(), lines.size());
    EXPECT_FALSE(out.failed()) << "nothing written yet";
    const quote_values one_more{991201.0f, 1.0f};
    out.write_quote_lines(&one_more, 1);
    EXPECT_TRUE(out.failed());
    out.write_security_lines("AFTER", "A");
    EXPECT_TRUE(out.quote_line_room(1).empty());
    EXPECT_FALSE(out.close());
}

} // namespace

// The line form of a job, without a thread: heading text with its line breaks, runs of
// raw records of any layout, and the limits at which a job is full.
#include "export/export_job.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/datadir_bytes.h"

namespace {

std::string record(const std::vector<float>& values) { return test_support::mbf_record(values); }

// Copies `bytes` (whole records of `layout`) into the job's room, `skip` bytes in.
void add_records(export_job& job, const std::string& bytes, const record_layout& layout, std::size_t skip = 0)
{
    const std::span<unsigned char> room = job.record_room(layout);
    ASSERT_GE(room.size(), skip + bytes.size());
    std::memcpy(room.data() + skip, bytes.data(), bytes.size());
    job.add_records(room.data() + skip, bytes.size() / layout.record_bytes, layout);
}

std::string formatted(export_job& job)
{
    const std::span<const char> bytes = job.format();
    return {bytes.data(), bytes.size()};
}

// A job on the heap: it is large, and tests obtain several.
std::unique_ptr<export_job> obtained_job()
{
    auto job = std::make_unique<export_job>();
    EXPECT_TRUE(job->obtain(platform::native_system()));
    return job;
}

constexpr record_layout SEVEN{28, 0, 16};
constexpr record_layout CLOSE_FIRST{12, 8, 0};

struct form_case {
    const char* name;
    void (*fill)(export_job&);
    const char* bytes;
};

void PrintTo(const form_case& c, std::ostream* out) { *out << c.name; }

class export_job_forms : public ::testing::TestWithParam<form_case> {};

TEST_P(export_job_forms, give_the_export_bytes)
{
    const std::unique_ptr<export_job> job = obtained_job();
    GetParam().fill(*job);
    EXPECT_EQ(formatted(*job), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    cases, export_job_forms,
    ::testing::Values(
        form_case{"nothing", [](export_job&) {}, ""},
        form_case{"every_lf_is_cr_lf_and_a_cr_stays", [](export_job& job) { job.add_text("S A\nB\r\nT \r\n"); },
                  "S A\r\nB\r\r\nT \r\r\n"},
        form_case{"records_of_seven_values",
                  [](export_job& job) {
                      add_records(
                          job, record({930105, 1, 2, 3, 12.0078125f, 5, 0}) + record({1010102, 0, 0, 0, -2.5f, 0, 0}),
                          SEVEN);
                  },
                  "Q 930105 12.007813\r\nQ 1010102 -2.500000\r\n"},
        form_case{"close_before_date",
                  [](export_job& job) {
                      add_records(job, record({4.25f, 7, 991231}), CLOSE_FIRST);
                  },
                  "Q 991231 4.250000\r\n"},
        form_case{"text_and_runs_of_two_layouts_in_order",
                  [](export_job& job) {
                      job.add_text("S X\nT Y\n");
                      add_records(job, record({10101, 0, 0, 0, 1, 0, 0}), SEVEN);
                      add_records(job, record({20202, 0, 0, 0, 2, 0, 0}), SEVEN); // continues the run
                      add_records(job, record({3, 0, 30303}), CLOSE_FIRST);
                      job.add_text("S Z\nT W\n");
                  },
                  "S X\r\nT Y\r\nQ  10101 1.000000\r\nQ  20202 2.000000\r\nQ  30303 3.000000\r\nS Z\r\nT W\r\n"},
        form_case{"records_after_a_gap_where_a_header_was_dropped",
                  [](export_job& job) {
                      add_records(job, record({1, 0, 0, 0, 1, 0, 0}), SEVEN);
                      add_records(job, record({2, 0, 0, 0, 2, 0, 0}), SEVEN, 28);
                  },
                  "Q      1 1.000000\r\nQ      2 2.000000\r\n"},
        form_case{"values_beyond_the_quote_line_path",
                  [](export_job& job) {
                      add_records(job, record({-1e9f, 0, 1e20f}), {12, 0, 8});
                  },
                  "Q -1000000000 100000002004087700000.000000\r\n"}),
    [](const ::testing::TestParamInfo<form_case>& info) { return info.param.name; });

// A job is full at LINES records, at its area's end for large records, at TEXT_BYTES of
// text and at PIECES runs; what it took is formed whole, and a cleared job is empty.
TEST(export_job_limits, lines)
{
    const std::unique_ptr<export_job> job = obtained_job();
    const record_layout two{8, 0, 4};
    std::size_t taken = 0;
    while (!job->record_room(two).empty()) {
        const std::span<unsigned char> room = job->record_room(two);
        std::memset(room.data(), 0, room.size());
        job->add_records(room.data(), room.size() / 8, two);
        taken += room.size() / 8;
    }
    EXPECT_EQ(taken, export_job::LINES);
    std::string expected;
    for (std::size_t i = 0; i < taken; ++i)
        expected += "Q      0 0.000000\r\n";
    EXPECT_EQ(formatted(*job), expected);
    job->clear();
    EXPECT_TRUE(job->empty());
    EXPECT_EQ(formatted(*job), "");
}

TEST(export_job_limits, area)
{
    const std::unique_ptr<export_job> job = obtained_job();
    const record_layout wide{export_job::AREA_BYTES / 3 + 4, 0, 4};
    std::size_t taken = 0;
    for (std::span<unsigned char> room; !(room = job->record_room(wide)).empty();
         taken += room.size() / wide.record_bytes) {
        std::memset(room.data(), 0, room.size());
        job->add_records(room.data(), room.size() / wide.record_bytes, wide);
    }
    EXPECT_EQ(taken, 2u);
    // What is left still takes smaller records.
    EXPECT_EQ(job->record_room({wide.record_bytes - 16, 0, 4}).size(), wide.record_bytes - 16);
}

TEST(export_job_limits, text_and_pieces)
{
    const std::unique_ptr<export_job> job = obtained_job();
    job->add_text(std::string(export_job::TEXT_BYTES - 1, '\n'));
    EXPECT_EQ(job->text_room(), 1u);
    job->add_text("x");
    EXPECT_EQ(job->text_room(), 0u);
    std::string breaks;
    for (std::size_t i = 0; i + 1 < export_job::TEXT_BYTES; ++i)
        breaks += "\r\n";
    EXPECT_EQ(formatted(*job), breaks + "x");

    // Text and records in turn use a piece each, until none is left: then only what
    // continues the last piece fits, and records after a gap are moved to continue it.
    job->clear();
    const std::string one = record({5, 0, 0, 0, 6, 0, 0});
    std::string expected;
    for (std::size_t piece = 0; piece < export_job::PIECES; piece += 2) {
        job->add_text("T\n");
        add_records(*job, one, SEVEN);
        expected += "T\r\nQ      5 6.000000\r\n";
    }
    EXPECT_EQ(job->text_room(), 0u);
    EXPECT_TRUE(job->record_room(CLOSE_FIRST).empty());
    add_records(*job, one, SEVEN, 28);
    expected += "Q      5 6.000000\r\n";
    EXPECT_EQ(formatted(*job), expected);
}

} // namespace

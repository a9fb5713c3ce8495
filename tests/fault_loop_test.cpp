// The fault loop: over a few small data directories, one run counts the program's file
// calls through the preload library in tests/fault_injection, then one run per call
// and kind of fault makes exactly that call fail. Whatever fails, the program must
// exit with 0 or 9 and print nothing on standard error; status 0 only with the export
// of the run without faults (or, after "Cannot open" of a security's file, one that
// lacks only that security's quote lines, unless the open failed for want of a
// descriptor or by a failing disk: then only where output and export are exactly those
// of the run without faults, as after a read-ahead hint that could not be given);
// status 9 only after one of its error lines; never an export line that the run
// without faults does not write; after a refused write an export that is a byte
// prefix of that run's; and where the export's own close fails, status 9 and "Cannot
// write tickdump.exp", though every byte may have reached it. Each run finds an
// earlier export, which a run that ends with status 9 before its first security must
// leave as it was.
//
// Beside it the loop in process (tests/seam/seam_fault_loop.cpp) fails each call of the
// system seam in every build, the sanitized, the emulated and the Windows one too. This
// one stays for what only a library between the program and the C library sees: the
// C++ heap (a path, a listing or a table of the run in a std::string or std::vector,
// whose allocation throws std::bad_alloc: the seam's obtain stands only for the
// memory the run obtains without a throw); the C library's calls under the POSIX verbs
// of the seam, with the error each meets and the outcome platform_posix.cpp makes of it
// (a read that moves half and fails after, a write cut short and resumed, a directory
// stream that fails while it is listed); and the program around the run: main's
// start_process, the process's own standard streams and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "datadir_writer.h"
#include "export/export_writer.h"
#include "metastock/price_data.h"
#include "run/messages.h"
#include "support/datadir_bytes.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using test_support::as_string;
using test_support::master_file;
using test_support::read_file;
using test_support::write_file;

constexpr std::string_view FAULT_LIBRARY = MSEXPORT_FAULT_INJECTION_LIBRARY;
// How the library is preloaded: LD_PRELOAD, or under an emulator the setting that
// makes it the emulated program's own (the host's loader must not see it).
constexpr std::string_view PRELOAD_SETTING = MSEXPORT_PRELOAD_SETTING;

const std::string EARLIER_EXPORT = "earlier export\r\n";

// ---- Kinds of fault, as the library names them -----------------------------------

struct fault_kind {
    const char* name;       // MSEXPORT_FAULT's kind
    const char* counted_as; // the class of calls it applies to, as the report names it
    bool data_lost = false; // the failure loses data that is there (no descriptor left,
                            // a failing disk), never a file's absence: status 9
    bool refuses_writes = false;
    // Where the call that fails is the export's own (as the report tells it), the line
    // the run must print, with status 9: the export may hold every byte and still be lost.
    std::string_view on_the_export = {};
};

const fault_kind FAULT_KINDS[] = {
    {"open", "open"},
    {"open-exhausted", "open", true},
    {"open-failing", "open", true},
    {"read", "read"},
    {"write", "write", false, true},
    {"close", "close", false, false, message::CANNOT_WRITE_EXPORT},
    {"seek", "seek"},
    {"status", "status"},
    {"memory", "memory"},
};

// ---- Directories -----------------------------------------------------------------

struct loop_directory {
    const char* name;
    // Writes the directory's files under the given path and returns the path to run
    // the program on.
    std::function<std::string(const fs::path&)> prepare;
};

// DATE and CLOSE first, five fields after them: a field list cut after CLOSE sizes the
// records wrongly, and only a reported read failure tells it.
std::string date_and_close_first(const fs::path& data)
{
    const std::vector<std::string> names = {"DATE", "CLOSE", "OPEN", "HIGH", "LOW", "VOLUME", "OPENINT"};
    std::vector<datadir::master_record> records;
    for (unsigned n = 1; n <= 2; ++n) {
        const std::string number = std::to_string(n);
        write_file(data / ("F" + number + ".DOP"), datadir::field_definition_text(names, datadir::line_ending::crlf));
        constexpr int DAYS = 30;
        std::vector<std::vector<float>> rows;
        rows.reserve(DAYS);
        for (int day = 0; day < DAYS; ++day)
            rows.push_back({static_cast<float>(1000103 + day), 10.5f * static_cast<float>(n) + static_cast<float>(day),
                            11, 9, 10, 1000, 0});
        write_file(data / ("F" + number + ".DAT"),
                   as_string(datadir::price_data_bytes(datadir::price_header_record(7, rows.size() + 1), rows)));
        records.push_back(datadir::make_master_record(static_cast<std::uint8_t>(n), "FIRST " + std::to_string(n), "F"));
    }
    write_file(data / "master", master_file(records));
    return data.string();
}

// MASTER, f1.dat, f2.dop: every open of these goes through the letter-case fallback.
std::string upper_case_names(const fs::path& data)
{
    datadir::directory_options options;
    options.securities = 3;
    options.records = 10;
    options.seed = 17;
    options.upper_case_names = true;
    datadir::generate_directory(data, options);
    fs::rename(data / "F1.DAT", data / "f1.dat");
    fs::rename(data / "F2.DOP", data / "f2.dop");
    return data.string();
}

// Price files of eleven read blocks (128 KiB each) and an export of seven of the
// writer's jobs (16,384 lines each): more than it keeps in flight, so a refused write is
// learned in the middle of the run as well as at the close.
std::string several_blocks(const fs::path& data)
{
    datadir::directory_options options;
    options.securities = 2;
    options.records = 50000;
    options.seed = 23;
    datadir::generate_directory(data, options);
    return data.string();
}

// Records one value longer than a job of the writer takes, read a piece at a time:
// DATE in the first piece, CLOSE in the last, and a final record that ends between
// them. A read that fails inside a record must give no line of it.
std::string records_longer_than_a_job(const fs::path& data)
{
    const std::size_t field_count = export_writer::RECORD_BYTES_MAX / PRICE_VALUE_BYTES + 1;
    std::vector<std::string> names = {"DATE"};
    for (std::size_t k = 2; k < field_count; ++k) {
        std::string field = "F";
        field += std::to_string(k); // "F" + ... trips a false -Wrestrict in gcc 12
        names.push_back(std::move(field));
    }
    names.push_back("CLOSE");
    write_file(data / "F1.DOP", datadir::field_definition_text(names, datadir::line_ending::crlf));
    std::vector<std::vector<float>> rows;
    for (int day = 0; day < 2; ++day) {
        std::vector<float> row(field_count, 7.0f);
        row.front() = static_cast<float>(1000103 + day);
        row.back() = 10.5f + static_cast<float>(day);
        rows.push_back(std::move(row));
    }
    std::string prices = as_string(datadir::price_data_bytes(datadir::price_header_record(field_count, 3), rows));
    prices += test_support::mbf(1000105.0f) + test_support::mbf(7.0f);
    write_file(data / "F1.DAT", prices);
    write_file(data / "master", master_file({datadir::make_master_record(1, "WIDE", "W")}));
    return data.string();
}

const loop_directory LOOP_DIRECTORIES[] = {
    {"bundled_sample", [](const fs::path&) { return std::string(SAMPLE_DIRECTORY); }},
    {"date_and_close_first", date_and_close_first},
    {"upper_case_names", upper_case_names},
    {"several_blocks", several_blocks},
    {"records_longer_than_a_job", records_longer_than_a_job},
};

void PrintTo(const loop_directory& d, std::ostream* out) { *out << d.name; }

// ---- What a run gives ------------------------------------------------------------

struct outcome {
    test_support::program_result result;
    std::optional<std::string> exported; // nullopt: no export file
    std::map<std::string, unsigned long> counts;
    bool injected = false;
    fs::path closed_file; // the file whose close failed, where one did
};

std::vector<std::string_view> lines_of(std::string_view text, std::string_view end_of_line)
{
    std::vector<std::string_view> lines;
    for (std::size_t end; (end = text.find(end_of_line)) != std::string_view::npos;
         text.remove_prefix(end + end_of_line.size()))
        lines.push_back(text.substr(0, end));
    return lines;
}

// The export split into securities: each an S and a T line, then its quote lines.
struct security_lines {
    std::string heading;
    std::string quotes;
};

std::vector<security_lines> securities_of(std::string_view exported)
{
    std::vector<security_lines> securities;
    for (const std::string_view line : lines_of(exported, "\r\n")) {
        const std::string whole = std::string(line) + "\r\n";
        if (line.starts_with("S "))
            securities.push_back({whole, ""});
        else if (line.starts_with("T "))
            securities.back().heading += whole;
        else
            securities.back().quotes += whole;
    }
    return securities;
}

bool is_a_program_line(std::string_view line)
{
    return std::any_of(std::begin(message::ALL), std::end(message::ALL),
                       [&](std::string_view text) { return line.starts_with(text); });
}

class fault_loop : public ::testing::TestWithParam<loop_directory> {
protected:
    void SetUp() override
    {
        if (FAULT_LIBRARY.empty())
            GTEST_SKIP() << "no preload library in this build (sanitizers take the place of preloading)";
        fs::create_directories(data);
        fs::create_directories(work);
        directory = GetParam().prepare(data);
    }

    outcome run(const std::string& fault)
    {
        write_file(work / "tickdump.exp", EARLIER_EXPORT);
        fs::remove(report);
        test_support::launch_options options;
        options.environment = {std::string(PRELOAD_SETTING) + std::string(FAULT_LIBRARY),
                               "MSEXPORT_FAULT_REPORT=" + report.string()};
        if (!fault.empty())
            options.environment.push_back("MSEXPORT_FAULT=" + fault);
        outcome o{test_support::run_program(MSEXPORT_BINARY, {directory}, work, options), std::nullopt, {}, false, {}};
        if (fs::is_regular_file(work / "tickdump.exp"))
            o.exported = read_file(work / "tickdump.exp");
        if (fs::exists(report)) {
            std::istringstream in(read_file(report));
            for (std::string line; std::getline(in, line);) {
                const std::size_t space = line.find(' ');
                const std::string name = line.substr(0, space);
                const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
                if (name == "closed")
                    o.closed_file = value;
                else
                    o.counts[name] = std::stoul(value);
            }
            o.injected = o.counts["injected"] == 1;
        }
        return o;
    }

    bool failed_on_the_export(const outcome& o) const
    {
        return !o.closed_file.empty() && o.closed_file == fs::weakly_canonical(work / "tickdump.exp");
    }

    // What is wrong with the run of `kind` failing the call `k`, or nothing.
    std::vector<std::string> problems_of(const outcome& o, const fault_kind& kind) const;

    test_support::temp_directory root;
    const fs::path data = root / "data";
    const fs::path work = root / "work";
    const fs::path report = root / "report";
    std::string directory;
    // The run without faults.
    std::string clean_output;
    std::string clean_export;
};

std::vector<std::string> fault_loop::problems_of(const outcome& o, const fault_kind& kind) const
{
    std::vector<std::string> problems;
    const auto& r = o.result;
    if (!o.injected)
        problems.push_back("no fault was injected");
    if (!r.exited_with(0) && !r.exited_with(9))
        return {test_support::describe(r)};
    if (!r.standard_error.empty())
        problems.push_back("standard error: " + r.standard_error);

    const std::vector<std::string_view> printed = lines_of(r.standard_output, "\n");
    if (!r.standard_output.empty() && r.standard_output.back() != '\n')
        problems.push_back("a console line without its line break");
    if (!kind.on_the_export.empty() && failed_on_the_export(o) &&
        (!r.exited_with(9) || std::find(printed.begin(), printed.end(), kind.on_the_export) == printed.end()))
        problems.push_back("the export's own call failed without status 9 and \"" + std::string(kind.on_the_export) +
                           "\"");
    for (const std::string_view line : printed)
        if (!is_a_program_line(line))
            problems.push_back("a line the program does not print: " + std::string(line));

    if (r.exited_with(0)) {
        // Only a call whose failure changes nothing (opening a file to read it ahead) may
        // fail so and leave a run exactly like the one without faults.
        if (kind.data_lost && (r.standard_output != clean_output || o.exported != clean_export))
            problems.push_back("status 0 although an open that lost data failed");
        if (!o.exported) {
            problems.push_back("status 0 without an export");
        } else if (r.standard_output != clean_output || *o.exported != clean_export) {
            // Allowed: one security's file could not be opened, and that security lacks
            // its quote lines, nothing else.
            const std::vector<std::string_view> clean = lines_of(clean_output, "\n");
            bool explained = false;
            if (printed.size() == clean.size() + 1) {
                std::size_t at = 0;
                while (at < clean.size() && printed[at] == clean[at])
                    ++at;
                const std::string_view inserted = printed[at];
                const bool rest_same = std::equal(clean.begin() + static_cast<long>(at), clean.end(),
                                                  printed.begin() + static_cast<long>(at) + 1);
                const bool security_file = inserted.starts_with(std::string(message::CANNOT_OPEN) + directory + "/F") &&
                                           (inserted.ends_with(".DAT") || inserted.ends_with(".DOP"));
                if (at > 0 && rest_same && security_file && printed[at - 1].starts_with(message::PROCESSING)) {
                    const std::size_t security = static_cast<std::size_t>(
                        std::count_if(printed.begin(), printed.begin() + static_cast<long>(at),
                                      [](std::string_view l) { return l.starts_with(message::PROCESSING); }) -
                        1);
                    std::string expected;
                    const std::vector<security_lines> securities = securities_of(clean_export);
                    for (std::size_t i = 0; i < securities.size(); ++i)
                        expected += securities[i].heading + (i == security ? "" : securities[i].quotes);
                    explained = *o.exported == expected;
                }
            }
            if (!explained)
                problems.push_back("status 0 with an output or export unlike the run without faults");
        }
    } else {
        if (std::all_of(printed.begin(), printed.end(),
                        [](std::string_view l) { return l.starts_with(message::PROCESSING); }))
            problems.push_back("status 9 without an error line");
        // Every directory of the loop names securities: a run that announced none ended
        // before the export was touched.
        if (std::none_of(printed.begin(), printed.end(),
                         [](std::string_view l) { return l.starts_with(message::PROCESSING); }) &&
            o.exported != EARLIER_EXPORT)
            problems.push_back("ended before its first security, yet the earlier export changed");
    }

    if (o.exported && *o.exported != EARLIER_EXPORT) {
        const std::string& exported = *o.exported;
        const std::vector<std::string_view> clean_lines = lines_of(clean_export, "\r\n");
        const std::set<std::string_view> known(clean_lines.begin(), clean_lines.end());
        for (const std::string_view line : lines_of(exported, "\r\n"))
            if (!known.contains(line)) {
                problems.push_back("an export line the run without faults lacks: " + std::string(line));
                break;
            }
        if (kind.refuses_writes) {
            if (!clean_export.starts_with(exported))
                problems.push_back("after a refused write the export is no prefix of the one without faults");
        } else {
            if (!exported.empty() && !exported.ends_with("\r\n"))
                problems.push_back("the export ends inside a line");
            // Lines written before an error stay: a security reported as processed has
            // its heading lines in the export.
            const auto processed = std::count_if(printed.begin(), printed.end(),
                                                 [](std::string_view l) { return l.starts_with(message::PROCESSING); });
            if (securities_of(exported).size() < static_cast<std::size_t>(processed))
                problems.push_back("lines written before the failure are missing from the export");
        }
    }
    return problems;
}

TEST_P(fault_loop, every_failing_file_call_is_reported_and_loses_nothing_silently)
{
    const outcome counting = run("");
    ASSERT_TRUE(counting.result.exited_with(0)) << test_support::describe(counting.result);
    ASSERT_EQ(counting.result.standard_error, "");
    ASSERT_TRUE(counting.exported);
    ASSERT_FALSE(counting.injected);
    clean_output = counting.result.standard_output;
    clean_export = *counting.exported;

    // The library must not change a run it does not fault.
    write_file(work / "tickdump.exp", EARLIER_EXPORT);
    const auto plain = test_support::run_program(MSEXPORT_BINARY, {directory}, work);
    ASSERT_EQ(plain.standard_output, clean_output);
    ASSERT_EQ(read_file(work / "tickdump.exp"), clean_export);

    unsigned long calls = 0;
    unsigned long cases = 0;
    unsigned long checked_on_the_export = 0;
    std::string summary;
    std::vector<std::string> failures;
    for (const fault_kind& kind : FAULT_KINDS) {
        const unsigned long count = counting.counts.at(kind.counted_as);
        calls += count;
        summary += std::string(" ") + kind.name + "=" + std::to_string(count);
        for (unsigned long k = 1; k <= count; ++k) {
            const outcome o = run(std::string(kind.name) + ":" + std::to_string(k));
            ++cases;
            if (!kind.on_the_export.empty() && failed_on_the_export(o))
                ++checked_on_the_export;
            for (const std::string& problem : problems_of(o, kind))
                failures.push_back(std::string(kind.name) + ":" + std::to_string(k) + ": " + problem +
                                   "\n  standard output: " + o.result.standard_output);
        }
    }
    unsigned long counted = 0;
    for (const char* c : {"open", "read", "write", "close", "seek", "status"})
        counted += counting.counts.at(c);
    const unsigned long allocations = counting.counts.at("memory");
    std::cout << "[ fault loop ] " << GetParam().name << ": " << counted << " file calls and " << allocations
              << " allocations counted, " << cases << " faults injected:" << summary << "\n";

    EXPECT_GT(counted, 0u) << "a loop that injects nothing tests nothing";
    EXPECT_GT(allocations, 0u);
    // One case per counted call of each kind's class; open is counted for three kinds.
    EXPECT_EQ(cases, counted + 2 * counting.counts.at("open") + allocations);
    EXPECT_EQ(cases, calls);
    EXPECT_GT(checked_on_the_export, 0u) << "no fault met the export's own call, so none was checked for its line";
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(directories, fault_loop, ::testing::ValuesIn(LOOP_DIRECTORIES),
                         [](const ::testing::TestParamInfo<loop_directory>& info) { return info.param.name; });

} // namespace

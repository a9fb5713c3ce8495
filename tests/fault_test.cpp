// The program under faults and extreme input, end to end: a file-size limit reached
// while the export is written, limits on descriptors, memory and the stack, a master
// whose first read fails, a console that is closed or has no reader, paths longer than
// any fixed buffer, field-definition files of tens of thousands of entries, a master
// file of 100,000 records with every byte value in its texts, and a run under
// valgrind. Each case states the program's standard output, its status and the export
// file's whole content; standard error must stay empty, and every input as it was.
// Where a run fails, the export must hold exactly what was written before.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/personality.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "datadir_writer.h"
#include "export/export_writer.h"
#include "run/messages.h"
#include "support/acme.h"
#include "support/datadir_bytes.h"
#include "support/end_to_end.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_directory.h"

// valgrind cannot run a program built with a sanitizer; a sanitizer reserves more
// address space than a memory limit leaves, and its runtime needs file descriptors of
// its own to start a thread.
#if defined(__SANITIZE_ADDRESS__)
#define MSEXPORT_UNDER_SANITIZER "AddressSanitizer"
#elif defined(__SANITIZE_THREAD__)
#define MSEXPORT_UNDER_SANITIZER "ThreadSanitizer"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MSEXPORT_UNDER_SANITIZER "AddressSanitizer"
#elif __has_feature(thread_sanitizer)
#define MSEXPORT_UNDER_SANITIZER "ThreadSanitizer"
#endif
#endif

namespace {

namespace fs = std::filesystem;
using test_support::as_string;
using test_support::heading_lines;
using test_support::master_file;
using test_support::mbf;
using test_support::read_file;
using test_support::same_bytes;
using test_support::write_acme_files;
using test_support::write_file;

const std::string cannot_write = "Cannot write tickdump.exp\n";
const std::string cannot_create = "Cannot create tickdump.exp\n";

// A run's directories; root/unrestricted is the working directory of a run of the same
// data without any fault, to compare with.
using fault_setup = test_support::run_directories;

// What a run must give, standard error empty: a run of `command`, or a case skipped
// here for `skip_reason`.
struct expectation : test_support::expected_run {
    expectation(std::vector<std::string> command, std::string output, int status, std::optional<std::string> exported,
                std::string skip_reason = {})
        : expected_run{std::move(command), std::move(output), status, "", std::move(exported)}
    {
        this->skip_reason = std::move(skip_reason);
    }
};

struct fault_case {
    const char* name;
    // Writes the files of the case and tells what the run must give.
    std::function<expectation(const fault_setup&)> prepare;
};

// ---- Building blocks -------------------------------------------------------------

const std::string acme_quotes = test_support::ACME_QUOTES;

std::vector<std::string> msexport(const std::string& data_directory) { return {MSEXPORT_BINARY, data_directory}; }

// `program` started with `argument` by a shell that first runs `shell_commands` (a
// limit, redirections before the exec); the program itself must cope with what they
// leave it.
std::vector<std::string> started_after(const std::string& shell_commands, const std::string& program,
                                       const std::string& argument, const std::string& redirections = "")
{
    return {"/bin/sh", "-c", shell_commands + "; exec \"$0\" \"$@\" " + redirections, program, argument};
}

std::vector<std::string> msexport_after(const std::string& shell_commands, const std::string& data_directory,
                                        const std::string& redirections = "")
{
    return started_after(shell_commands, MSEXPORT_BINARY, data_directory, redirections);
}

// msexport with a file-size limit of `blocks` 512-byte blocks. The signal SIGXFSZ is at
// its default action, which would end the run: the program ignores it, so a write past
// the limit fails with EFBIG as on a file system that is full.
std::vector<std::string> msexport_with_file_size_limit(unsigned long blocks, const std::string& data_directory)
{
    return msexport_after("ulimit -f " + std::to_string(blocks), data_directory);
}

// The output and export of a run of `data_directory` without any fault; it must succeed.
struct full_run {
    std::string output;
    std::string exported;
};

full_run run_unrestricted(const fault_setup& s, const std::string& data_directory)
{
    const fs::path unrestricted_work = s.root / "unrestricted";
    fs::create_directories(unrestricted_work);
    const test_support::program_result result =
        test_support::run_program(MSEXPORT_BINARY, {data_directory}, unrestricted_work);
    if (!result.exited_with(0) || !result.standard_error.empty())
        throw std::runtime_error("the unrestricted run failed: " + test_support::describe(result));
    return {result.standard_output, read_file(unrestricted_work / "tickdump.exp")};
}

// ---- File-size limits --------------------------------------------------------------

constexpr std::size_t BLOCK = 512;
constexpr std::size_t KIB = 1024;

// Where the quote line that comes `lines` quote lines after offset `from` begins (the
// export's end where there are fewer). A write refused at `from` is known before the
// writer takes the line LINES_TAKEN_AFTER_REFUSAL after it (export_writer.h).
std::size_t quote_lines_after(const std::string& exported, std::size_t from, std::size_t lines)
{
    std::size_t counted = 0;
    for (std::size_t at = exported.find("\r\n", from); at != std::string::npos; at = exported.find("\r\n", at)) {
        at += 2;
        if (exported.compare(at, 2, "Q ") == 0 && counted++ == lines)
            return at;
    }
    return exported.size();
}

std::size_t end_of_lines_taken_after(const std::string& exported, std::size_t limit)
{
    return quote_lines_after(exported, limit, export_writer::LINES_TAKEN_AFTER_REFUSAL);
}

// Two securities of 200,000 quotes each: the first one's lines alone fill many of the
// writer's jobs, so a limit up to their lag before its end is reached, and known, while
// it is written.
datadir::generated_directory write_large_directory(const fault_setup& s)
{
    datadir::directory_options options;
    options.securities = 2;
    options.records = 200000;
    options.seed = 7;
    return datadir::generate_directory(s.data, options);
}

// A refusal is known at most LINES_TAKEN_AFTER_REFUSAL lines after the refused byte, and
// no further security is announced once it is.
fault_case limit_in_the_first_security(const char* name, std::size_t limit)
{
    return {name, [limit](const fault_setup& s) {
                const datadir::generated_directory generated = write_large_directory(s);
                const full_run full = run_unrestricted(s, s.data.string());
                if (limit % BLOCK != 0 ||
                    end_of_lines_taken_after(full.exported, limit) >= full.exported.find("\r\nS ") + 2)
                    throw std::logic_error("the limit does not fall inside the first security's lines");
                return expectation{msexport_with_file_size_limit(limit / BLOCK, s.data.string()),
                                   "Processing " + generated.securities[0].issue_name + "\n" + cannot_write, 9,
                                   full.exported.substr(0, limit)};
            }};
}

// The sample's export is far below one job of the writer, so it is all written at
// the close, which is where the limit must be found.
fault_case limit_at_the_close(const char* name, unsigned long blocks)
{
    return {name, [blocks](const fault_setup& s) {
#ifdef __SANITIZE_THREAD__
                // Its runtime writes a file of its own at start-up, as in an empty program.
                if (blocks == 0)
                    return expectation{
                        {}, "", 0, std::nullopt, "ThreadSanitizer's runtime cannot start under a file-size limit of 0"};
#endif
                const full_run full = run_unrestricted(s, SAMPLE_DIRECTORY);
                const std::size_t limit = blocks * BLOCK;
                if (limit >= full.exported.size())
                    throw std::logic_error("the limit is not below the sample's export");
                return expectation{msexport_with_file_size_limit(blocks, SAMPLE_DIRECTORY), full.output + cannot_write,
                                   9, full.exported.substr(0, limit)};
            }};
}

// ---- Descriptor limits ---------------------------------------------------------------

// Two securities whose files all exist, and an earlier export, under a descriptor limit
// of `limit`: with 0, 1 and 2 open and the data directory and the master taking the
// next two, the walk needs three more at once (the export, then a security's F<n>.DAT
// with its F<n>.DOP). Short of them, the run ends before the export is touched, status
// 9, with the line the walk would print at the first open that finds none left: for
// the file `short_of` ("export", "DAT" or "DOP"); with them (nullptr) it converts.
fault_case descriptor_limit_at(const char* name, unsigned limit, const char* short_of)
{
    return {
        name, [limit, short_of](const fault_setup& s) {
#ifdef MSEXPORT_UNDER_SANITIZER
            // Its runtime fails to start the export writer's thread without a spare
            // descriptor, as it does in any program.
            return expectation{{},
                               "",
                               0,
                               std::nullopt,
                               "the " MSEXPORT_UNDER_SANITIZER
                               " runtime needs descriptors of its own to start a thread"};
#elif defined(MSEXPORT_EMULATED)
                return expectation{{}, "", 0, std::nullopt, "the emulator holds descriptors of its own"};
#endif
            write_file(s.data / "master", master_file({datadir::make_master_record(1, "ONE", "A"),
                                                       datadir::make_master_record(2, "TWO", "B")}));
            write_acme_files(s.data, 1);
            write_acme_files(s.data, 2);
            write_file(s.export_file(), "earlier export\r\n");
            const std::string d = s.data.string();
            const std::vector<std::string> command = msexport_after("ulimit -n " + std::to_string(limit), d);
            if (short_of == nullptr)
                return expectation{command, "Processing ONE\nProcessing TWO\n", 0,
                                   heading_lines("ONE", "A") + acme_quotes + heading_lines("TWO", "B") + acme_quotes};
            const std::string file = short_of;
            return expectation{command, file == "export" ? cannot_create : "Cannot open " + d + "/F1." + file + "\n", 9,
                               std::nullopt};
        }};
}

// ---- A master that cannot be read ----------------------------------------------------

constexpr std::string_view FAULT_LIBRARY = MSEXPORT_FAULT_INJECTION_LIBRARY;
constexpr std::string_view PRELOAD_SETTING = MSEXPORT_PRELOAD_SETTING;

// The master's first read fails with EIO (through the fault loop's preload library):
// nothing of it can be converted, and the earlier export stays as it was.
expectation master_whose_first_read_fails(const fault_setup& s)
{
    if (FAULT_LIBRARY.empty())
        return {{}, "", 0, std::nullopt, "no preload library in this build (sanitizers take the place of preloading)"};
    write_file(s.data / "master", master_file({datadir::make_master_record(1, "ONE", "A")}));
    write_acme_files(s.data, 1);
    write_file(s.export_file(), "earlier export\r\n");
    const std::string d = s.data.string();
    expectation e{msexport(d), "Cannot read " + d + "/master\n", 9, std::nullopt};
    e.launch.environment = {std::string(PRELOAD_SETTING) + std::string(FAULT_LIBRARY), "MSEXPORT_FAULT=read:1"};
    return e;
}

// ---- The console -------------------------------------------------------------------

// A master of 250 securities: their progress lines fill the console's buffer several
// times over, so the console is written to while the export is.
datadir::generated_directory write_many_securities(const fault_setup& s)
{
    datadir::directory_options options;
    options.securities = 250;
    options.records = 4;
    options.seed = 21;
    return datadir::generate_directory(s.data, options);
}

// The standard streams closed by `redirections` before the program starts: the files of
// the run must not take their descriptors, and the export is that of a normal run.
fault_case standard_streams_closed(const char* name, const std::string& redirections)
{
    return {name, [redirections](const fault_setup& s) {
                write_many_securities(s);
                const full_run full = run_unrestricted(s, s.data.string());
                return expectation{msexport_after("true", s.data.string(), redirections), "", 0, full.exported};
            }};
}

// Many securities, the console read as `read_as` sets it up: the export whole and the
// status 0 whatever the reader does; the lines where it reads them all.
fault_case console_read_as(const char* name, bool lines_read, void (*read_as)(test_support::launch_options&))
{
    return {name, [lines_read, read_as](const fault_setup& s) {
                write_many_securities(s);
                const full_run full = run_unrestricted(s, s.data.string());
                expectation e{msexport(s.data.string()), lines_read ? full.output : "", 0, full.exported};
                read_as(e.launch);
                return e;
            }};
}

// ---- Long paths --------------------------------------------------------------------

fs::path nested_beyond(const fs::path& start, std::size_t length)
{
    fs::path deep = start;
    while (deep.string().size() <= length)
        deep /= "nested-directory-name-of-forty-chars-xyz";
    return deep;
}

fault_case long_path_in_messages(const char* name, const std::string& separator)
{
    return {name, [separator](const fault_setup& s) {
                const fs::path deep = nested_beyond(s.data, 400);
                fs::create_directories(deep);
                write_file(deep / "master", master_file({datadir::make_master_record(2, "GONE", "G"),
                                                         datadir::make_master_record(1, "ACME CORPORATION", "ACME")}));
                write_acme_files(deep, 1);
                const std::string argument = deep.string() + separator;
                return expectation{
                    msexport(argument),
                    "Processing GONE\nCannot open " + argument + "/F2.DAT\nProcessing ACME CORPORATION\n", 0,
                    heading_lines("GONE", "G") + heading_lines("ACME CORPORATION", "ACME") + acme_quotes};
            }};
}

// ---- Wide price records ------------------------------------------------------------

// One security, WIDE, of `field_count` fields, DATE and CLOSE the last two, and a
// price file of three records and a final partial one that ends before DATE (which so
// reads as zero).
void write_wide_security(const fs::path& data, std::size_t field_count)
{
    std::vector<std::string> names;
    for (std::size_t k = 1; k + 2 <= field_count; ++k) {
        std::string field = "F";
        field += std::to_string(k); // "F" + ... trips a false -Wrestrict in gcc 12
        names.push_back(std::move(field));
    }
    names.push_back("DATE");
    names.push_back("CLOSE");
    write_file(data / "F1.DOP", datadir::field_definition_text(names, datadir::line_ending::crlf));

    std::vector<std::vector<float>> rows;
    for (const auto& [date, close] : {std::pair{1000105.0f, 1.5f}, {1000106.0f, 2.25f}, {1000107.0f, 1234.5f}}) {
        std::vector<float> row(field_count, 7.0f);
        row[field_count - 2] = date;
        row[field_count - 1] = close;
        rows.push_back(std::move(row));
    }
    std::string prices = as_string(datadir::price_data_bytes(datadir::price_header_record(field_count, 4), rows));
    prices += mbf(7.0f) + mbf(7.0f) + "\x01\x02";
    write_file(data / "F1.DAT", prices);
    write_file(data / "master", master_file({datadir::make_master_record(1, "WIDE", "W")}));
}

fault_case date_and_close_last_of(const char* name, std::size_t field_count)
{
    return {name, [field_count](const fault_setup& s) {
                write_wide_security(s.data, field_count);
                return expectation{msexport(s.data.string()), "Processing WIDE\n", 0,
                                   heading_lines("WIDE", "W") +
                                       "Q 1000105 1.500000\r\nQ 1000106 2.250000\r\nQ 1000107 1234.500000\r\n"
                                       "Q      0 0.000000\r\n"};
            }};
}

// ---- Many master records, every byte value -----------------------------------------

constexpr std::size_t NAME_BYTES = datadir::ISSUE_NAME_WIDTH - 1; // the field's last byte a NUL
constexpr std::size_t SYMBOL_BYTES = datadir::SYMBOL_WIDTH;       // up to the record's end

// Byte `index` of a run through the values 0x01-0xFF, over and over.
char nonzero_byte(std::size_t index) { return static_cast<char>(1 + index % 255); }

// The text as the reader keeps it: trailing spaces cut, a text of spaces kept as one.
std::string trailing_spaces_cut(std::string text)
{
    const std::size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? std::min<std::size_t>(text.size(), 1) : last + 1);
    return text;
}

expectation hundred_thousand_records(const fault_setup& s)
{
    constexpr std::size_t RECORDS = 100000;
    std::vector<datadir::master_record> records;
    std::string output, exported;
    for (std::size_t i = 0; i < RECORDS; ++i) {
        std::string name, symbol;
        for (std::size_t j = 0; j < NAME_BYTES; ++j)
            name += nonzero_byte(i * NAME_BYTES + j);
        for (std::size_t j = 0; j < SYMBOL_BYTES; ++j)
            symbol += nonzero_byte(i * SYMBOL_BYTES + j + 100);
        // File number 1, the only one with files, every 256th record; the others are
        // missing, and F0, F255 and the rest all reached.
        const auto file_number = static_cast<std::uint8_t>(i % 256);
        records.push_back(datadir::make_master_record(file_number, name, symbol, datadir::text_padding::spaces_then_nul,
                                                      datadir::text_padding::nuls));
        name = trailing_spaces_cut(name);
        symbol = trailing_spaces_cut(symbol);
        output += "Processing " + name + "\n";
        exported += heading_lines(name, symbol);
        if (file_number == 1)
            exported += acme_quotes;
        else
            output += "Cannot open " + s.data.string() + "/F" + std::to_string(file_number) + ".DAT\n";
    }
    write_file(s.data / "master", master_file(records));
    write_acme_files(s.data, 1);
    return {msexport(s.data.string()), output, 0, exported};
}

// ---- valgrind ------------------------------------------------------------------------

#if !defined(MSEXPORT_UNDER_SANITIZER) && !defined(MSEXPORT_EMULATED)
std::optional<fs::path> find_in_path(const std::string& program)
{
    const char* path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): nothing sets the environment
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return candidate;
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return std::nullopt;
}
#endif

expectation sample_under_valgrind(const fault_setup& s)
{
#ifdef MSEXPORT_UNDER_SANITIZER
    (void)s;
    return {{}, "", 0, std::nullopt, "msexport is built with " MSEXPORT_UNDER_SANITIZER ", which valgrind cannot run"};
#elif defined(MSEXPORT_EMULATED)
    (void)s;
    return {{}, "", 0, std::nullopt, "msexport runs under an emulator, which valgrind cannot run"};
#else
    const std::optional<fs::path> valgrind = find_in_path("valgrind");
    if (!valgrind)
        return {{}, "", 0, std::nullopt, "valgrind is not installed"};
    const full_run full = run_unrestricted(s, SAMPLE_DIRECTORY);
    return {{valgrind->string(), "--quiet", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
             "--show-leak-kinds=all", "--errors-for-leak-kinds=all", MSEXPORT_BINARY, SAMPLE_DIRECTORY},
            full.output,
            0,
            full.exported};
#endif
}

// ---- The table -----------------------------------------------------------------------

// Cases show by name in failure messages.
void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

using faults = test_support::end_to_end_cases<fault_case>;

TEST_P(faults, give_the_stated_output_status_and_export)
{
    test_support::expected_run expected = GetParam().prepare(dirs);
    expected.outside_inputs.push_back(SAMPLE_DIRECTORY); // read by some cases, changed by none
    test_support::check_run(dirs, expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, faults,
    ::testing::Values(
        limit_in_the_first_security("file_size_limit_inside_the_first_job", 100 * BLOCK),
        limit_in_the_first_security("file_size_limit_in_the_second_job", 512 * KIB),
        limit_in_the_first_security("file_size_limit_in_a_later_job", 1536 * KIB),
        limit_at_the_close("file_size_limit_of_one_block_met_at_the_close", 1),
        limit_at_the_close("file_size_limit_of_zero", 0),
        fault_case{"file_size_limit_just_above_the_export",
                   [](const fault_setup& s) {
                       write_large_directory(s);
                       const full_run full = run_unrestricted(s, s.data.string());
                       const unsigned long blocks = (full.exported.size() + BLOCK - 1) / BLOCK;
                       return expectation{msexport_with_file_size_limit(blocks, s.data.string()), full.output, 0,
                                          full.exported};
                   }},
        descriptor_limit_at("descriptor_limit_met_at_the_export", 5, "export"),
        descriptor_limit_at("descriptor_limit_met_at_the_price_data_files", 6, "DAT"),
        descriptor_limit_at("descriptor_limit_met_at_the_field_definition_files", 7, "DOP"),
        descriptor_limit_at("descriptor_limit_that_leaves_the_walk_enough", 8, nullptr),
        fault_case{"master_whose_first_read_fails", master_whose_first_read_fails},
        standard_streams_closed("standard_input_and_output_closed", "<&- >&-"),
        standard_streams_closed("standard_output_closed", ">&-"),
        standard_streams_closed("all_three_standard_streams_closed", "<&- >&- 2>&-"),
        // Standard output appended to a field list the run never reads (its price file
        // is missing), so the lines fall back to standard error, which the shell closed:
        // opened on the null device it takes them. Left closed, the first file the run
        // opens would take its descriptor, and the lines would land there or be lost.
        fault_case{"standard_error_closed_when_the_console_falls_back_to_it",
                   [](const fault_setup& s) {
                       write_file(s.data / "master", master_file({datadir::make_master_record(1, "ONE", "A"),
                                                                  datadir::make_master_record(2, "TWO", "B")}));
                       write_acme_files(s.data, 1);
                       write_acme_files(s.data, 2);
                       fs::remove(s.data / "F2.DAT");
                       return expectation{msexport_after("true", s.data.string(), ">> \"$1\"/F2.DOP 2>&-"), "", 0,
                                          heading_lines("ONE", "A") + acme_quotes + heading_lines("TWO", "B")};
                   }},
        console_read_as("console_pipe_without_a_reader", false,
                        [](test_support::launch_options& l) { l.output_reader_gone = true; }),
        // A reader that quit, though the system tells it as a reset connection first.
        console_read_as("console_a_tcp_connection_its_reader_reset", false,
                        [](test_support::launch_options& l) { l.output_connection_reset = true; }),
        // The lines fill the pipe before its reader starts: the program waits until it
        // takes more, and no line is lost.
        console_read_as("console_a_non_blocking_pipe_read_late", true,
                        [](test_support::launch_options& l) {
                            l.nonblocking_output_read_after = std::chrono::milliseconds(300);
                        }),
        // Every line refused: the conversion completes, yet its status tells the user
        // that what it printed was lost.
        fault_case{"console_on_a_full_device",
                   [](const fault_setup& s) {
                       write_many_securities(s);
                       const full_run full = run_unrestricted(s, s.data.string());
                       return expectation{msexport_after("true", s.data.string(), ">/dev/full"), "", 9, full.exported};
                   }},
        long_path_in_messages("data_directory_of_over_400_characters", ""),
        long_path_in_messages("data_directory_of_over_400_characters_and_a_separator", "/"),
        fault_case{"data_directory_longer_than_the_system_allows",
                   [](const fault_setup& s) {
                       const std::string path = nested_beyond(s.data, 5000).string();
                       return expectation{msexport(path),
                                          "Cannot open the MetaStock masterfile as " + path + "/master\n", 9,
                                          std::nullopt};
                   }},
        date_and_close_last_of("field_definitions_of_40000_entries", 40000),
        date_and_close_last_of("field_definitions_of_70000_entries", 70000),
        date_and_close_last_of("field_definitions_of_200000_entries", 200000),
        fault_case{"master_file_of_100000_records_with_every_byte_value", hundred_thousand_records},
        fault_case{"bundled_sample_under_valgrind", sample_under_valgrind}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

// Where the export's securities begin, in bytes.
std::vector<std::size_t> heading_offsets(const std::string& exported)
{
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < exported.size(); at = exported.find("\r\nS ", at) + 2) {
        offsets.push_back(at);
        if (exported.find("\r\nS ", at) == std::string::npos)
            break;
    }
    return offsets;
}

// The securities whose headings the writer takes until it makes a refusal known
// (export_writer.h) are announced, their lines dropped, then the run ends. So every
// security that begins before the limit is announced, none that begins after the lines
// taken after a refusal, and the export is exactly the bytes up to the limit.
TEST(refused_write_among_small_securities, ends_the_run_within_the_writers_lag)
{
    const test_support::run_root root;
    const fault_setup& s = root.dirs();
    datadir::directory_options options;
    options.securities = 100;
    options.records = 2000; // about 42 kB of lines each: eight in a writer's job
    options.seed = 11;
    const datadir::generated_directory generated = datadir::generate_directory(s.data, options);
    const full_run full = run_unrestricted(s, s.data.string());
    const std::vector<std::size_t> headings = heading_offsets(full.exported);
    ASSERT_EQ(headings.size(), generated.securities.size());

    for (const std::size_t limit : {512 * KIB + 40 * BLOCK, 1024 * KIB - BLOCK}) {
        const std::size_t lines_taken_end = end_of_lines_taken_after(full.exported, limit);
        ASSERT_LT(lines_taken_end, headings.back()) << "the directory is too small for the limit";
        fs::remove_all(s.work);
        fs::create_directories(s.work);
        const std::vector<std::string> command = msexport_with_file_size_limit(limit / BLOCK, s.data.string());
        const test_support::program_result result =
            test_support::run_program(command.front(), {command.begin() + 1, command.end()}, s.work);
        EXPECT_TRUE(result.exited_with(9)) << test_support::describe(result);
        EXPECT_EQ(result.standard_error, "");
        EXPECT_TRUE(same_bytes(read_file(s.work / "tickdump.exp"), full.exported.substr(0, limit))) << "export file";

        // The full run's lines, as many as were printed before the message.
        std::size_t announced = 0;
        std::size_t printed = 0;
        while (announced < generated.securities.size() &&
               result.standard_output.size() > printed + cannot_write.size()) {
            printed = full.output.find('\n', printed) + 1;
            ++announced;
        }
        EXPECT_EQ(result.standard_output, full.output.substr(0, printed) + cannot_write) << "limit " << limit;
        const auto begun_before = [&](std::size_t end) {
            return static_cast<std::size_t>(
                std::count_if(headings.begin(), headings.end(), [end](std::size_t at) { return at < end; }));
        };
        EXPECT_GE(announced, begun_before(limit)) << "limit " << limit;
        EXPECT_LE(announced, begun_before(lines_taken_end)) << "limit " << limit;
    }
}

} // namespace

namespace {

// ---- Memory limits -------------------------------------------------------------------

// A directory whose runs the limits are walked over, and the step between two limits.
struct memory_walk {
    const char* name;
    // Writes the directory's files under the given path and returns the path to run
    // the program on.
    std::function<std::string(const fs::path&)> prepare;
    unsigned long step_kib;
};

void PrintTo(const memory_walk& w, std::ostream* out) { *out << w.name; }

class memory_limit : public ::testing::TestWithParam<memory_walk> {
protected:
    void SetUp() override
    {
#ifdef MSEXPORT_UNDER_SANITIZER
        GTEST_SKIP() << MSEXPORT_UNDER_SANITIZER " reserves more address space than any limit leaves";
#elif defined(MSEXPORT_EMULATED)
        GTEST_SKIP()
            << "the emulator reserves the whole address space of the emulated machine, more than any limit leaves";
#endif
        fs::create_directories(data);
        fs::create_directories(work);
        directory = GetParam().prepare(data);
    }

    // The directory's run under an address-space limit of `kib` KiB, with an earlier
    // export in the working directory.
    test_support::program_result run_with_limit(unsigned long kib)
    {
        write_file(work / "tickdump.exp", earlier_export);
        const std::vector<std::string> command = msexport_after("ulimit -v " + std::to_string(kib), directory);
        return test_support::run_program(command.front(), {command.begin() + 1, command.end()}, work);
    }

    test_support::temp_directory root;
    const fs::path data = root / "data";
    const fs::path work = root / "work";
    std::string directory;
    const std::string earlier_export = "earlier export\r\n";
};

// Every address-space limit from the lowest at which the program loads (below it the
// system's loader gives up, status 127) up to what the full pipeline needs, a step
// apart: each run converts completely, or says "Not enough memory" with status 9 and
// leaves the earlier export as it was; never a signal, never a word on standard error,
// never an export emptied for nothing; and where a limit converts, every higher one
// does. The two bounds are found by bisection.
TEST_P(memory_limit, every_limit_converts_completely_or_leaves_an_earlier_export_as_it_was)
{
    const full_run full = run_unrestricted({root.path(), {}, {}}, directory);
    const auto loads = [](const test_support::program_result& r) { return !r.exited_with(127); };
    const auto converts = [&](const test_support::program_result& r) {
        return r.exited_with(0) && read_file(work / "tickdump.exp") == full.exported;
    };
    // The least limit, in KiB, at which `holds`; it holds at `above`, and from there up.
    const auto least_limit = [&](auto holds, unsigned long below, unsigned long above) {
        while (above - below > 1) {
            const unsigned long middle = below + (above - below) / 2;
            (holds(run_with_limit(middle)) ? above : below) = middle;
        }
        return above;
    };
    constexpr unsigned long UNLIMITED = 1ul << 22;
    ASSERT_TRUE(converts(run_with_limit(UNLIMITED)));
    const unsigned long lowest = least_limit(loads, 0, UNLIMITED);
    const unsigned long least_converting = least_limit(converts, lowest, UNLIMITED);
    // The writer's four jobs of about 2.4 MiB and its threads come on top of the least.
    const unsigned long highest = least_converting + 10 * 1024;
    // What converting takes beyond loading: one job of the writer (about 2.4 MiB: its
    // lines' room and the raw records' 512 KiB), the field lists' block, the room held
    // back for the walk while the writer is obtained, and the master's records. A run
    // that refuses where those could be had asks for more than it needs.
    constexpr unsigned long ONE_JOB_AND_THE_REST_KIB = 3 * 1024;
    EXPECT_LE(least_converting, lowest + ONE_JOB_AND_THE_REST_KIB)
        << "loads from " << lowest << " KiB, converts only from " << least_converting << " KiB";

    std::size_t refused = 0;
    std::optional<unsigned long> converted_at;
    for (unsigned long kib = lowest; kib <= highest; kib += GetParam().step_kib) {
        const auto result = run_with_limit(kib);
        SCOPED_TRACE("limit of " + std::to_string(kib) + " KiB: " + test_support::describe(result));
        EXPECT_EQ(result.standard_error, "");
        if (converts(result)) {
            EXPECT_EQ(result.standard_output, full.output);
            converted_at = converted_at.value_or(kib);
            continue;
        }
        ++refused;
        EXPECT_FALSE(converted_at) << "refused, though it converted with " << *converted_at << " KiB";
        EXPECT_TRUE(result.exited_with(9));
        EXPECT_EQ(result.standard_output, "Not enough memory\n");
        EXPECT_EQ(read_file(work / "tickdump.exp"), earlier_export);
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(refused, 0u) << "no limit above the loader's refused the run";
}

INSTANTIATE_TEST_SUITE_P(
    directories, memory_limit,
    ::testing::Values(memory_walk{"bundled_sample", [](const fs::path&) { return std::string(SAMPLE_DIRECTORY); }, 25},
                      // Records of 800,000 bytes, more than a job of the writer holds.
                      memory_walk{"field_list_of_200000_fields",
                                  [](const fs::path& data) {
                                      write_wide_security(data, 200000);
                                      return data.string();
                                  },
                                  100}),
    [](const ::testing::TestParamInfo<memory_walk>& info) { return info.param.name; });

} // namespace

namespace {

// ---- Stack limits --------------------------------------------------------------------

// While one lives, the programs this process starts begin their stacks at the same
// place every time: address-space layout randomisation moves the start by up to 8 KiB
// on x86-64, and so what a stack limit leaves a program. Without it, that depends only
// on the limit and on what the program is started with, alike from run to run and
// from one program to another. held() is false where the system refuses it.
class fixed_stack_layout {
public:
    fixed_stack_layout()
    {
#ifdef __linux__
        constexpr unsigned long QUERY = 0xffffffff;
        previous_ = ::personality(QUERY);
        held_ = previous_ != -1 && ::personality(static_cast<unsigned long>(previous_) | ADDR_NO_RANDOMIZE) != -1 &&
                (::personality(QUERY) & ADDR_NO_RANDOMIZE) != 0;
#endif
    }
    ~fixed_stack_layout()
    {
#ifdef __linux__
        if (held_)
            ::personality(static_cast<unsigned long>(previous_));
#endif
    }
    fixed_stack_layout(const fixed_stack_layout&) = delete;
    fixed_stack_layout& operator=(const fixed_stack_layout&) = delete;

    bool held() const { return held_; }

private:
    int previous_ = -1;
    bool held_ = false;
};

// Every stack limit (`ulimit -s`) from one no program starts with up to one msexport
// converts with, a KiB apart: wherever a trivial program (tests/trivial_program.cpp,
// loading at least the libraries msexport loads) starts, started the same way with the
// same stack layout, msexport converts completely or says "Not enough memory" (status
// 9) with the earlier export as it was; never a signal. The stack the run needs is had
// before anything else, so no limit lets it empty the export and stop.
TEST(stack_limit, every_limit_converts_completely_or_leaves_an_earlier_export_as_it_was)
{
#ifdef MSEXPORT_UNDER_SANITIZER
    GTEST_SKIP() << MSEXPORT_UNDER_SANITIZER " takes a stack of its own size";
#elif defined(MSEXPORT_EMULATED)
    GTEST_SKIP() << "the emulator's own stack is held to the limit too";
#endif
    const fixed_stack_layout layout;
    if (!layout.held())
        GTEST_SKIP() << "the system does not start programs without address-space layout randomisation";
    // Its name, on the stack as msexport's is, takes no less room.
    ASSERT_GE(std::string_view(TRIVIAL_PROGRAM).size(), std::string_view(MSEXPORT_BINARY).size());
    test_support::temp_directory root;
    const fs::path work = root / "work";
    fs::create_directories(work);
    const full_run full = run_unrestricted({root.path(), {}, {}}, SAMPLE_DIRECTORY);
    const std::string earlier_export = "earlier export\r\n";
    // Well above the least converting limit the README states (32 KiB, x86-64).
    constexpr unsigned long CONVERTING_KIB = 96;
    unsigned long refused_where_a_program_starts = 0;
    for (unsigned long kib = 8; kib <= CONVERTING_KIB; ++kib) {
        // A limit counts in whole pages of 4 KiB: a variable of 3, 2, 1 or 0 KiB in the
        // environment, which the system puts on the stack, makes each KiB of the limit
        // a KiB more room there.
        test_support::launch_options options;
        options.environment = {"STACK_TEST_PADDING=" + std::string((3 - kib % 4) * KIB, 'x')};
        const auto started_under_the_limit = [&](const char* program) {
            const std::vector<std::string> command =
                started_after("ulimit -s " + std::to_string(kib), program, SAMPLE_DIRECTORY);
            return test_support::run_program(command.front(), {command.begin() + 1, command.end()}, work, options);
        };
        const bool a_program_starts = started_under_the_limit(TRIVIAL_PROGRAM).exited_with(0);
        write_file(work / "tickdump.exp", earlier_export);
        const auto result = started_under_the_limit(MSEXPORT_BINARY);
        SCOPED_TRACE("stack limit of " + std::to_string(kib) + " KiB: " + test_support::describe(result) +
                     (a_program_starts ? "" : "; no trivial program starts there"));
        if (result.exited_with(0)) {
            EXPECT_EQ(result.standard_output, full.output);
            EXPECT_TRUE(same_bytes(read_file(work / "tickdump.exp"), full.exported));
        } else {
            EXPECT_EQ(read_file(work / "tickdump.exp"), earlier_export);
            if (result.exited) {
                EXPECT_TRUE(result.exited_with(9));
                EXPECT_EQ(result.standard_output, "Not enough memory\n");
                EXPECT_EQ(result.standard_error, "");
                refused_where_a_program_starts += a_program_starts;
            } else {
                EXPECT_FALSE(a_program_starts) << "ended by a signal where a program starts";
            }
            EXPECT_LT(kib, CONVERTING_KIB) << "refused with a stack far above what the run needs";
        }
        if (::testing::Test::HasFailure())
            break;
    }
    if (!::testing::Test::HasFailure()) {
        EXPECT_GT(refused_where_a_program_starts, 0u) << "no limit between a program's start and the run's need";
    }
}

} // namespace

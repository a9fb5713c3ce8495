// A whole run in process on a data directory made from the input: its messages, status
// and export file must be exactly what the directory's master records, field
// definitions and price file size call for, the quote lines well-formed, every handle
// it opened closed. Where the input asks for it, the run is made once more with one of
// its calls to the system failing, and must then give what the fault loop allows
// against the first run (tests/support/fault_checks.h).
//
// Input: a flags byte; with FAIL_ONE_CALL two bytes more, the kind of failure (an index
// into the fault loop's kinds, modulo their number) and which call of its class fails
// (modulo the calls of that class the first run made); the master file's length and
// the field-definition file's length (16-bit little-endian each), then the master
// file, the F1.DOP text and, with the rest, F1.DAT. Lengths beyond the input are cut
// to it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "metastock/byte_source.h"
#include "metastock/field_definitions.h"
#include "metastock/master_file.h"
#include "platform/system.h"
#include "run/run_driver.h"
#include "support/failing_system.h"
#include "support/fault_checks.h"

namespace {

namespace fs = std::filesystem;

enum : unsigned char {
    NO_FIELD_DEFINITIONS = 1 << 0,
    NO_PRICE_DATA = 1 << 1,
    UPPER_CASE_MASTER = 1 << 2,     // found only by the letter-case fallback
    TRAILING_SEPARATOR = 1 << 3,    // kept in every path of the messages
    LOWER_CASE_FILE_NAMES = 1 << 4, // f1.dop and f1.dat
    FAIL_ONE_CALL = 1 << 5,
    COLD_PAGE_CACHE = 1 << 6, // the price file named for reading ahead
};

struct workplace {
    fs::path data;
    fs::path work;
    int caller_directory; // where libFuzzer's relative corpus and artifact paths lead
};

void remove_workplace();

// Made once per process and never freed, so that it outlives the exit handler.
const workplace& the_workplace()
{
    static const workplace* const place = [] {
        std::string pattern = (fs::temp_directory_path() / "msexport-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        const fs::path root(pattern);
        auto* made = new workplace{root / "data", root / "work", open(".", O_RDONLY | O_DIRECTORY)};
        FUZZ_CHECK(made->caller_directory >= 0);
        fs::create_directories(made->data);
        fs::create_directories(made->work);
        FUZZ_CHECK(std::atexit(remove_workplace) == 0);
        return made;
    }();
    return *place;
}

void remove_workplace()
{
    std::error_code ignored;
    fs::remove_all(the_workplace().work.parent_path(), ignored);
}

// The run writes tickdump.exp into the working directory; the fuzzer's own files are
// written relative to the caller's, so the run alone happens in the work directory.
int run_in_work_directory(const workplace& place, const std::string& directory, platform::system& system)
{
    FUZZ_CHECK(chdir(place.work.c_str()) == 0);
    const int status = run_conversion(directory.c_str(), system);
    FUZZ_CHECK(fchdir(place.caller_directory) == 0);
    return status;
}

void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    FUZZ_CHECK(out.good());
}

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string printable(std::string_view text)
{
    std::string shown;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[5];
            (void)std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

void check_equal(std::string_view what, std::string_view got, std::string_view expected)
{
    if (got == expected)
        return;
    (void)std::fprintf(stderr, "%.*s differs\n  got      \"%s\"\n  expected \"%s\"\n", static_cast<int>(what.size()),
                       what.data(), printable(got).c_str(), printable(expected).c_str());
    std::abort();
}

std::string translated(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "Q <date> <close>\r\n" at `at`: the date a whole number in at least 6 columns, the
// close with exactly 6 decimals; `at` moves past it.
void check_quote_line(std::string_view exported, std::size_t& at)
{
    const std::size_t end = exported.find("\r\n", at);
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = exported.substr(at, end - at);
    at = end + 2;
    FUZZ_CHECK(line.size() >= 2 && line.substr(0, 2) == "Q ");
    const std::size_t gap = line.find(' ', line.find_first_not_of(' ', 2));
    FUZZ_CHECK(gap != std::string_view::npos);
    const std::string_view date = line.substr(2, gap - 2);
    const std::string_view close = line.substr(gap + 1);
    FUZZ_CHECK(date.size() >= 6);
    std::string_view number = date.substr(date.find_first_not_of(' '));
    if (number.front() == '-')
        number.remove_prefix(1);
    FUZZ_CHECK(!number.empty() && std::all_of(number.begin(), number.end(), is_digit));
    std::string_view value = close;
    if (!value.empty() && value.front() == '-')
        value.remove_prefix(1);
    const std::size_t point = value.find('.');
    FUZZ_CHECK(point != std::string_view::npos && point > 0 && value.size() - point - 1 == 6);
    FUZZ_CHECK(std::all_of(value.begin(), value.begin() + static_cast<long>(point), is_digit));
    FUZZ_CHECK(std::all_of(value.begin() + static_cast<long>(point) + 1, value.end(), is_digit));
}

// Quote lines of a price file of `size` bytes: one per record after the header, a final
// part holding a whole value counting as a record.
std::size_t quote_lines_of(std::size_t size, std::int64_t field_count)
{
    const std::size_t record = static_cast<std::size_t>(field_count) * 4;
    const std::size_t records = size / record + (size % record >= 4 ? 1 : 0);
    return records == 0 ? 0 : records - 1;
}

std::string_view take(std::string_view& input, std::size_t length)
{
    const std::string_view part = input.substr(0, std::min(length, input.size()));
    input.remove_prefix(part.size());
    return part;
}

std::size_t take_length(std::string_view& input)
{
    const std::string_view bytes = take(input, 2);
    std::size_t length = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        length = length * 256 + static_cast<unsigned char>(bytes[i]);
    return length;
}

// Whether an issue name or a symbol of the master holds a line feed: the console's
// lines then break inside its lines.
bool names_hold_line_breaks(std::string_view master)
{
    memory_bytes master_file(master);
    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    FUZZ_CHECK(skip_master_header(master_file));
    while (read_master_entry(master_file, image, entry) == master_read_result::entry)
        if (entry.issue_name.find('\n') != std::string_view::npos || entry.symbol.find('\n') != std::string_view::npos)
            return true;
    return false;
}

// The run once more, the call `choice` picks failing (the kind its first byte names
// modulo their number, the call of that class its second modulo the calls `counted`),
// held against the run without faults, `clean`. Nothing where the first run made no
// call of that class.
void fail_one_call(const workplace& place, const test_support::clean_run& clean, std::string_view choice,
                   const test_support::call_report& counted, test_support::failing_system::page_cache cache)
{
    const std::span<const test_support::fault_kind> kinds = test_support::fault_kinds();
    const test_support::fault_kind& kind = kinds[static_cast<unsigned char>(choice[0]) % kinds.size()];
    const unsigned long calls = counted.count(kind.what);
    if (calls == 0)
        return;
    const unsigned long k = 1 + static_cast<unsigned char>(choice[1]) % calls;
    std::error_code ignored;
    fs::remove(place.work / EXPORT_FILE_NAME, ignored);
    test_support::failing_system system(platform::native_system(), kind.at(k));
    system.tell_page_cache(cache);
    test_support::run_outcome run;
    run.status = run_in_work_directory(place, clean.directory, system);
    run.output = system.standard_output();
    run.error = system.standard_error();
    if (fs::exists(place.work / EXPORT_FILE_NAME))
        run.exported = read_bytes(place.work / EXPORT_FILE_NAME);
    run.report = system.report();
    const std::vector<std::string> problems = test_support::problems_of(run, kind, clean);
    if (problems.empty())
        return;
    (void)std::fprintf(stderr, "%s #%lu (%s), status %d:\n", test_support::describe(kind).c_str(), k,
                       run.report.failed_name.c_str(), run.status);
    for (const std::string& problem : problems)
        (void)std::fprintf(stderr, "  %s\n", printable(problem).c_str());
    (void)std::fprintf(stderr, "  console: \"%s\"\n", printable(run.output).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const workplace& place = the_workplace();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view flag_byte = take(input, 1);
    const unsigned char flags = flag_byte.empty() ? 0 : static_cast<unsigned char>(flag_byte[0]);
    const std::string_view failing = flags & FAIL_ONE_CALL ? take(input, 2) : std::string_view();
    const std::size_t master_length = take_length(input);
    const std::size_t definitions_length = take_length(input);
    const std::string_view master = take(input, master_length);
    const std::string_view definitions = take(input, definitions_length);
    const std::string_view prices = input;

    std::error_code ignored;
    for (const char* name : {"master", "MASTER", "F1.DOP", "F1.DAT", "f1.dop", "f1.dat"})
        fs::remove(place.data / name, ignored);
    // The last input's export, written a moment ago, could agree with a file written
    // now in size and times to the clock's tick (empty, both), and be refused as one.
    fs::remove(place.work / EXPORT_FILE_NAME, ignored);
    write_bytes(place.data / (flags & UPPER_CASE_MASTER ? "MASTER" : "master"), master);
    const bool lower = (flags & LOWER_CASE_FILE_NAMES) != 0;
    if (!(flags & NO_FIELD_DEFINITIONS))
        write_bytes(place.data / (lower ? "f1.dop" : "F1.DOP"), definitions);
    if (!(flags & NO_PRICE_DATA))
        write_bytes(place.data / (lower ? "f1.dat" : "F1.DAT"), prices);
    const std::string directory = place.data.string() + (flags & TRAILING_SEPARATOR ? "/" : "");

    const test_support::failing_system::page_cache cache = flags & COLD_PAGE_CACHE
                                                               ? test_support::failing_system::page_cache::cold
                                                               : test_support::failing_system::page_cache::warm;
    test_support::failing_system console(platform::native_system());
    console.tell_page_cache(cache);
    const int status = run_in_work_directory(place, directory, console);
    const std::string printed = console.standard_output();
    const std::string exported = read_bytes(place.work / EXPORT_FILE_NAME);
    const test_support::call_report counted = console.report();
    if (!counted.misuse.empty()) {
        (void)std::fprintf(stderr, "%s\n", counted.misuse.c_str());
        std::abort();
    }
    check_equal("standard error", console.standard_error(), "");

    // What the directory calls for, from the readers' own view of its files.
    const field_layout layout = parse_field_definitions(definitions);
    std::string expected_printed;
    int expected_status = 0;
    std::size_t at = 0;
    memory_bytes master_file(master);
    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    FUZZ_CHECK(skip_master_header(master_file));
    while (read_master_entry(master_file, image, entry) == master_read_result::entry) {
        const std::string heading = "S " + translated(entry.issue_name) + "\r\nT " + translated(entry.symbol) + "\r\n";
        check_equal("heading lines", std::string_view(exported).substr(at, heading.size()), heading);
        at += heading.size();
        expected_printed += "Processing " + std::string(entry.issue_name) + "\n";
        const std::string price_path = directory + "/F" + std::to_string(entry.file_number) + ".DAT";
        if (entry.file_number != 1 || (flags & NO_PRICE_DATA)) {
            expected_printed += "Cannot open " + price_path + "\n";
            continue;
        }
        if (flags & NO_FIELD_DEFINITIONS) {
            expected_printed += "Cannot open " + directory + "/F1.DOP\n";
            continue;
        }
        if (!layout.has_date_and_close()) {
            expected_printed += "No DATE and CLOSE fields in file, exiting\n";
            expected_status = FATAL_EXIT_STATUS;
            break;
        }
        for (std::size_t line = quote_lines_of(prices.size(), layout.field_count); line > 0; --line)
            check_quote_line(exported, at);
    }
    FUZZ_CHECK(at == exported.size());
    check_equal("console", printed, expected_printed);
    FUZZ_CHECK(status == expected_status);
    if (failing.size() == 2)
        fail_one_call(place, {directory, status, printed, exported, std::nullopt, names_hold_line_breaks(master)},
                      failing, counted, cache);
    return 0;
}

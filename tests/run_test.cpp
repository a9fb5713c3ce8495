// The program end to end: each case builds a data directory, runs the built msexport in
// a fresh working directory and compares standard output, standard error, the exit
// status, the export file and every input byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "datadir_writer.h"
#include "number_reference.h"
#include "support/acme.h"
#include "support/datadir_bytes.h"
#include "support/end_to_end.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::acme_lines;
using test_support::heading_lines;
using test_support::master_file;
using test_support::mbf;
using test_support::read_file;
using test_support::same_bytes;
using test_support::seven_field_prices;
using test_support::write_acme_directory;
using test_support::write_acme_files;
using test_support::write_file;
using run_setup = test_support::run_directories;

// Field names for the .DOP files that cases write by hand next to prices from seven_field_prices;
// the two have to agree in field count and order, or the dates and closes would be read from the
// wrong slots.
const std::vector<std::string> seven_fields = datadir::standard_field_names();

// The file number decides which files the run looks for: security(2, "GONE", "G") leads it to
// F2.DAT and F2.DOP. As a std::uint8_t it ends at 255.
datadir::master_record security(std::uint8_t file_number, const std::string& issue, const std::string& symbol)
{
    return datadir::make_master_record(file_number, issue, symbol);
}

// One row of the table below. The test calls `build` first, then runs msexport on the data
// directory with `extra_arguments` after it, and compares the outcome with the three expected
// values.
struct run_case {
    const char* name;
    std::function<void(const run_setup&)> build; // writes the data directory's files
    std::string expected_output;                 // "DATA" stands for the data directory path
    int expected_status;
    // An empty string is not the same as nullopt: ""s asks for an export that was made and holds
    // nothing, as for a master without securities.
    std::optional<std::string> expected_export; // nullopt: tickdump.exp as it was before
    std::vector<std::string> extra_arguments = {};
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its messages; a
// struct it cannot print would come out as raw bytes.
void PrintTo(const run_case& c, std::ostream* out) { *out << c.name; }

// The search goes on behind the inserted text, so a path that itself contains "DATA" is not
// expanded again. `from` must not be empty: an empty string is found at each position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string acme_quotes = test_support::ACME_QUOTES;

// Puts ACME's two files under `file_number`; the case's master needs a record with that same
// number for the run to reach them.
void write_acme(const run_setup& s, unsigned file_number = 1) { write_acme_files(s.data, file_number); }

datadir::master_record acme_record() { return security(1, test_support::ACME_ISSUE_NAME, test_support::ACME_SYMBOL); }

using program_runs = test_support::end_to_end_cases<run_case>;

TEST_P(program_runs, give_their_output_status_and_export_and_leave_their_inputs)
{
    const run_case& c = GetParam();
    // The files have to be in place before check_run, which starts the program and holds the
    // inputs against what they were.
    c.build(dirs);
    std::vector<std::string> command{MSEXPORT_BINARY, dirs.data.string()};
    command.insert(command.end(), c.extra_arguments.begin(), c.extra_arguments.end());
    // The placeholder is filled in here because the directory's path is known only once the
    // fixture has made it. "DATA" does not match inside "F2.DAT" at a line's end, so file names in
    // the messages stay whole.
    test_support::check_run(dirs, {command, replace_all(c.expected_output, "DATA", dirs.data.string()),
                                   c.expected_status, "", c.expected_export});
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_runs,
    testing::Values(
        run_case{"one_security",
                 [](const run_setup& s) {
                     write_file(s.data / "master", master_file({acme_record()}));
                     write_acme(s);
                 },
                 "Processing ACME CORPORATION\n", 0, acme_lines()},
        run_case{"no_master_file", [](const run_setup&) {}, "Cannot open the MetaStock masterfile as DATA/master\n", 9,
                 std::nullopt},
        run_case{"master_of_one_record_only",
                 [](const run_setup& s) { write_file(s.data / "master", std::string(53, 'H')); }, "", 0, ""s},
        run_case{"windows_letter_case",
                 [](const run_setup& s) {
                     // None of the three names has the case that the messages use (master, F1.DOP,
                     // F1.DAT), so the run converts only if it finds each one regardless of case.
                     write_file(s.data / "MASTER", master_file({acme_record()}));
                     write_file(s.data / "f1.dop",
                                datadir::field_definition_text(seven_fields, datadir::line_ending::crlf));
                     // These rows have to be the ones behind acme_lines(), since the case expects
                     // that same export.
                     write_file(s.data / "F1.dat", seven_field_prices({{930105, 12.0078125f}, {10102, 0}}));
                 },
                 "Processing ACME CORPORATION\n", 0, acme_lines()},
        run_case{"missing_price_data_file_skips_the_security",
                 [](const run_setup& s) {
                     // GONE stands first so that ACME's lines after it show the run going on. Its
                     // S and T lines are expected too: the heading is written even though no price
                     // file is found, and the status stays 0.
                     write_file(s.data / "master", master_file({security(2, "GONE", "G"), acme_record()}));
                     write_acme(s);
                 },
                 "Processing GONE\nCannot open DATA/F2.DAT\nProcessing ACME CORPORATION\n", 0,
                 "S GONE\r\nT G\r\n" + acme_lines()},
        run_case{"missing_field_definition_file_skips_the_security",
                 [](const run_setup& s) {
                     write_file(s.data / "master", master_file({security(2, "NODOP", "N"), acme_record()}));
                     // With the price file present, the missing F2.DOP is what the message names.
                     // Where both are missing, as for F0 and F255 below, the run names the .DAT
                     // file.
                     write_file(s.data / "F2.DAT", seven_field_prices({{930105, 1}}));
                     write_acme(s);
                 },
                 "Processing NODOP\nCannot open DATA/F2.DOP\nProcessing ACME CORPORATION\n", 0,
                 "S NODOP\r\nT N\r\n" + acme_lines()},
        run_case{"field_definitions_without_close_end_the_run",
                 [](const run_setup& s) {
                     // The order matters: ACME shows that what was converted before the failure is
                     // kept, HALF ends the run, and LATER must appear neither in the output nor in
                     // the export.
                     write_file(s.data / "master",
                                master_file({acme_record(), security(2, "HALF", "H"), security(3, "LATER", "L")}));
                     write_acme(s);
                     // DATE is there but CLOSE is not; one of the two alone is not enough to
                     // convert.
                     write_file(s.data / "F2.DOP", "\"DATE\",1,4\r\n\"OPEN\",2,4\r\n");
                     write_file(s.data / "F2.DAT", seven_field_prices({{930105, 1}}));
                     // LATER's files are complete, so its absence from the output can only come
                     // from the run having ended at HALF.
                     write_acme(s, 3);
                 },
                 "Processing ACME CORPORATION\nProcessing HALF\nNo DATE and CLOSE fields in file, exiting\n", 9,
                 acme_lines() + "S HALF\r\nT H\r\n"},
        run_case{"no_field_names_at_all_end_the_run",
                 [](const run_setup& s) {
                     write_file(s.data / "master", master_file({security(1, "EMPTY", "E")}));
                     // Both files exist but are empty, which takes the run past "Cannot open" to
                     // the check for the two fields. An empty definition file thus ends the run
                     // with 9, where a missing one merely skips the security.
                     write_file(s.data / "F1.DOP", "");
                     write_file(s.data / "F1.DAT", "");
                 },
                 "Processing EMPTY\nNo DATE and CLOSE fields in file, exiting\n", 9, "S EMPTY\r\nT E\r\n"s},
        run_case{"file_numbers_0_and_255_and_repeats",
                 [](const run_setup& s) {
                     // 0 and 255 are the ends of the one-byte file number; 255 has to come out as
                     // F255 and not as a negative number. The ACME record given twice must be
                     // converted twice, with no merging of repeats.
                     write_file(s.data / "master", master_file({security(0, "ZERO", "Z"), security(255, "TOP", "T"),
                                                                acme_record(), acme_record()}));
                     write_acme(s);
                 },
                 "Processing ZERO\nCannot open DATA/F0.DAT\nProcessing TOP\nCannot open DATA/F255.DAT\n"
                 "Processing ACME CORPORATION\nProcessing ACME CORPORATION\n",
                 0, "S ZERO\r\nT Z\r\nS TOP\r\nT T\r\n" + acme_lines() + acme_lines()},
        run_case{"texts_with_line_breaks",
                 [](const run_setup& s) {
                     // Line breaks inside the texts are copied as they are, and the line's own
                     // ending follows: the name "TWO\nLINES\r" gives "S TWO\r\nLINES\r\r\n" only
                     // because its "\n" gains a "\r" in the export, while the console keeps the
                     // bare "\n". No F9 files exist, so the heading is all there is.
                     write_file(s.data / "master", master_file({datadir::make_master_record(
                                                       9, "TWO\nLINES\r", "CR\r", datadir::text_padding::nuls,
                                                       datadir::text_padding::nuls)}));
                 },
                 "Processing TWO\nLINES\r\nCannot open DATA/F9.DAT\n", 0, "S TWO\r\nLINES\r\r\nT CR\r\r\n"s},
        run_case{"arguments_after_the_first_are_ignored",
                 [](const run_setup& s) {
                     // Had "/nonexistent" been taken as the data directory, the run would have
                     // ended with status 9 and no export.
                     write_file(s.data / "master", master_file({acme_record()}));
                     write_acme(s);
                 },
                 "Processing ACME CORPORATION\n",
                 0,
                 acme_lines(),
                 {"/nonexistent", "more"}},
        run_case{"security_with_another_field_count",
                 [](const run_setup& s) {
                     // ACME has seven fields and PAIR two, in one run: the layout has to be taken
                     // anew for each security.
                     write_file(s.data / "master", master_file({acme_record(), security(2, "PAIR", "P")}));
                     write_acme(s);
                     // CLOSE comes before DATE here, so the slots must be found by name and not by
                     // their usual places.
                     write_file(s.data / "F2.DOP", "\"CLOSE\",1,4\n\"DATE\",2,4\n");
                     // Records of two values: the fives are the header, then close -0.4 with date
                     // 1010102, then close 99.99 with date 1e20. The nearest single to 1e20 is
                     // 100000002004087734272; the export keeps its first 16 digits and fills up
                     // with zeros, and a date wider than six characters is not cut. 99.99 as a
                     // single prints as 99.989998.
                     write_file(s.data / "F2.DAT",
                                mbf(5) + mbf(5) + mbf(-0.4f) + mbf(1010102) + mbf(99.99f) + mbf(1e20f));
                 },
                 "Processing ACME CORPORATION\nProcessing PAIR\n", 0,
                 acme_lines() + "S PAIR\r\nT P\r\nQ 1010102 -0.400000\r\nQ 100000002004087700000 99.989998\r\n"},
        run_case{"price_data_file_that_cannot_be_read",
                 [](const run_setup& s) {
                     write_file(s.data / "master",
                                master_file({security(1, "DIRECTORY", "D"), security(3, "ACME CORPORATION", "ACME")}));
                     // A directory in place of the file can be opened but not read, which gives
                     // "Cannot read" instead of "Cannot open". The run still goes on to ACME, but
                     // unlike a missing file this raises the final status to 9.
                     fs::create_directory(s.data / "F1.DAT");
                     // A good definition file leaves the price file as the only cause of the
                     // failure.
                     write_file(s.data / "F1.DOP",
                                datadir::field_definition_text(seven_fields, datadir::line_ending::lf));
                     write_acme(s, 3);
                 },
                 "Processing DIRECTORY\nCannot read DATA/F1.DAT\nProcessing ACME CORPORATION\n", 9,
                 "S DIRECTORY\r\nT D\r\n" + acme_lines()},
        run_case{"field_definition_file_that_cannot_be_read",
                 [](const run_setup& s) {
                     write_file(s.data / "master",
                                master_file({security(1, "DIRECTORY", "D"), security(3, "ACME CORPORATION", "ACME")}));
                     // Readable prices leave F1.DOP as the only cause; no Q line may appear for
                     // them, since their layout is unknown.
                     write_file(s.data / "F1.DAT", seven_field_prices({{930105, 1}}));
                     fs::create_directory(s.data / "F1.DOP");
                     write_acme(s, 3);
                 },
                 "Processing DIRECTORY\nCannot read DATA/F1.DOP\nProcessing ACME CORPORATION\n", 9,
                 "S DIRECTORY\r\nT D\r\n" + acme_lines()},
        // Linux opens a directory for reading and fails its first read (EISDIR).
        run_case{"master_file_that_cannot_be_read_leaves_an_earlier_export_as_it_was",
                 [](const run_setup& s) {
                     fs::create_directory(s.data / "master");
                     // nullopt expects these bytes to survive, which holds only if the master is
                     // read before the export is opened and emptied.
                     write_file(s.work / "tickdump.exp", "earlier export\r\n");
                 },
                 "Cannot read DATA/master\n", 9, std::nullopt},
        run_case{"export_file_that_cannot_be_created",
                 [](const run_setup& s) {
                     write_file(s.data / "master", master_file({acme_record()}));
                     // A directory cannot be opened for writing. No "Processing" line is expected,
                     // so the export has to be created before the first security is taken up.
                     fs::create_directory(s.work / "tickdump.exp");
                 },
                 "Cannot create tickdump.exp\n", 9, std::nullopt},
        run_case{"export_file_on_a_full_disk",
                 [](const run_setup& s) {
                     write_file(s.data / "master", master_file({acme_record()}));
                     write_acme(s);
                     // Linux's /dev/full opens normally and fails writes with ENOSPC, so the run
                     // gets past creating the export and must report the failed write in its
                     // message and its status.
                     fs::create_symlink("/dev/full", s.work / "tickdump.exp");
                 },
                 "Processing ACME CORPORATION\nCannot write tickdump.exp\n", 9, std::nullopt},
        run_case{"missing_master_file_leaves_an_earlier_export_as_it_was",
                 [](const run_setup& s) { write_file(s.work / "tickdump.exp", "earlier export\r\n"); },
                 "Cannot open the MetaStock masterfile as DATA/master\n", 9, std::nullopt},
        run_case{"longer_earlier_export_is_emptied_first",
                 [](const run_setup& s) {
                     // Far longer than the new export: if the file were written over without being
                     // emptied, a tail of x's would follow ACME's lines.
                     write_file(s.work / "tickdump.exp", std::string(100000, 'x'));
                     write_acme_directory(s.data);
                 },
                 "Processing ACME CORPORATION\n", 0, acme_lines()}),
    [](const testing::TestParamInfo<run_case>& info) { return info.param.name; });

// Fixture for the tests that do not fit the table, because they run the program several times,
// build unusual paths or look at the result piece by piece.
class program_run : public test_support::end_to_end_test {
protected:
    // Starts the program in `work`, where it leaves tickdump.exp, and checks nothing itself: the
    // caller has to look at the status and output.
    test_support::program_result run(const std::vector<std::string>& args)
    {
        return test_support::run_program(MSEXPORT_BINARY, args, work);
    }

    // Reads what the latest run left, so call it before the next run replaces the file.
    std::string exported() { return read_file(work / "tickdump.exp"); }

    // References into the base class's `dirs`, which is constructed before these members and so
    // can be bound here.
    const fs::path& data = dirs.data;
    const fs::path& work = dirs.work;
};

TEST_F(program_run, without_an_argument_the_directory_is_null_in_parentheses)
{
    // The first run finds no such directory and fails. Once a directory literally called "(null)"
    // exists in the working directory, the same command converts it, so the text serves as a real
    // relative path and not only as wording in the message.
    test_support::check_run(dirs, {{MSEXPORT_BINARY}, "Cannot open the MetaStock masterfile as (null)/master\n", 9});
    write_acme_directory(work / "(null)");
    test_support::check_run(dirs, {{MSEXPORT_BINARY}, "Processing ACME CORPORATION\n", 0, "", acme_lines()});
}

TEST_F(program_run, trailing_separator_is_kept_in_every_path)
{
    // The security has no files, so the message shows the path as the program built it: the
    // argument's "/" and the program's own give "//F4.DAT".
    write_file(data / "master", master_file({security(4, "ABSENT", "A")}));
    test_support::check_run(dirs, {{MSEXPORT_BINARY, data.string() + "/"},
                                   "Processing ABSENT\nCannot open " + data.string() + "//F4.DAT\n",
                                   0,
                                   "",
                                   heading_lines("ABSENT", "A")});
}

// A console line is written in one piece up to 512 bytes with its line break, in
// three beyond: lines of 511, 512 and 513 bytes, the path at the end of each.
TEST_F(program_run, console_lines_at_the_length_written_in_one_piece)
{
    const std::string message = "Cannot open ";
    const std::string name = "/F4.DAT";
    for (const std::size_t line_bytes : {511u, 512u, 513u}) {
        // The directory's share of the line: for 512 bytes, less 1 for the line break, 12 for the
        // message and 7 for the name, leaves 492.
        const std::size_t length = line_bytes - 1 - message.size() - name.size();
        const fs::path parent = data / std::string(200, 'p');
        // Split over two components because Linux limits one file name to 255 bytes. With a data
        // path of 40 bytes the parent has 241, and 492 - 241 - 1 leaves 250 letters, the 1 being
        // the separator.
        const fs::path deep = parent / std::string(length - parent.string().size() - 1, 'q');
        // A length off by one would still pass the run below while missing the boundary it is
        // meant to hit.
        ASSERT_EQ(deep.string().size(), length);
        write_file(deep / "master", master_file({security(4, "ABSENT", "A")}));
        test_support::check_run(dirs, {{MSEXPORT_BINARY, deep.string()},
                                       // NOLINTNEXTLINE(performance-inefficient-string-concatenation): three lines
                                       "Processing ABSENT\n" + message + deep.string() + name + "\n",
                                       0,
                                       "",
                                       heading_lines("ABSENT", "A")});
        fs::remove_all(parent);
    }
}

TEST_F(program_run, data_directory_paths_of_any_length)
{
    fs::path deep = data;
    // Each step adds 41 bytes, the name and its separator, so the path ends at 600 to 640 bytes.
    while (deep.string().size() < 600)
        deep /= "a-directory-name-of-forty-characters-xyz";
    write_acme_directory(deep);
    for (const std::string& argument : {deep.string(), deep.string() + "/"})
        test_support::check_run(dirs,
                                {{MSEXPORT_BINARY, argument}, "Processing ACME CORPORATION\n", 0, "", acme_lines()});
}

// `bytes` as the file `name` of `directory`, written relative to it: the whole path may
// be longer than the system opens.
void write_in_directory(const fs::path& directory, const char* name, const std::string& bytes)
{
    // With the directory held open, openat resolves only the short `name`, so the path limit
    // applies to the directory alone.
    const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
    // later checks.
    ASSERT_GE(held, 0) << directory;
    const int file = ::openat(held, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(held);
    ASSERT_GE(file, 0) << name;
    // A short write counts as a failure. The outcome is kept in a variable so that the file is
    // closed before the assertion can return.
    const bool written = ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(file);
    ASSERT_TRUE(written) << name;
}

// A data directory of PATH_MAX - 8 bytes: DIR/F1.DAT is the longest path the system
// opens whole, DIR/F10.DAT one byte more. Both convert, as given and in another letter
// case (found through the directory's listing).
TEST_F(program_run, files_whose_whole_paths_are_too_long_for_the_system_are_read)
{
    // PATH_MAX counts the closing NUL, so with 4096 the longest path has 4095 bytes: 4088 and the
    // 7 of "/F1.DAT" just fit, while the 8 of "/F10.DAT" do not.
    const std::size_t length = PATH_MAX - 8;
    fs::path deep = data;
    // Stops while at least 50 bytes are still open, so the last component is never empty or too
    // long. With 4088 to reach, the loop ends at 3837 to 4037 bytes, which leaves 250 to 50
    // letters for the name of e's.
    while (deep.string().size() + 1 + 250 < length)
        deep /= std::string(200, 'd');
    deep /= std::string(length - deep.string().size() - 1, 'e');
    ASSERT_EQ(deep.string().size(), length);
    fs::create_directories(deep);
    write_file(deep / "master", master_file({acme_record(), security(10, "TEN", "T")}));
    // File number 1 by default, whose paths still fit and can be written whole; the F10 files have
    // to go through write_in_directory.
    write_acme_files(deep);
    for (const bool other_case : {false, true}) {
        SCOPED_TRACE(other_case ? "in lower case" : "as built");
        write_in_directory(deep, other_case ? "f10.dop" : "F10.DOP",
                           datadir::field_definition_text(seven_fields, datadir::line_ending::crlf));
        write_in_directory(deep, other_case ? "f10.dat" : "F10.DAT", seven_field_prices({{930105, 12.0078125f}}));
        const auto result = run({deep.string()});
        EXPECT_TRUE(result.exited_with(0)) << test_support::describe(result);
        EXPECT_EQ(result.standard_output, "Processing ACME CORPORATION\nProcessing TEN\n");
        // 12.0078125 lies exactly halfway between two values of six decimals, and the export
        // rounds it up to 12.007813.
        EXPECT_EQ(exported(), acme_lines() + "S TEN\r\nT T\r\nQ 930105 12.007813\r\n");
        // The F10 files are removed relative to the directory, as their whole paths are too long.
        // Were the upper-case pair left, the second pass would find it and never need the
        // lower-case names.
        const int held = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ::unlinkat(held, other_case ? "f10.dop" : "F10.DOP", 0);
        ::unlinkat(held, other_case ? "f10.dat" : "F10.DAT", 0);
        ::close(held);
    }
}

// The export that a generated directory must give, worked out from what the generator
// wrote and the slow reference of the number rule.
std::string expected_export_of(const datadir::generated_directory& directory)
{
    std::string text;
    for (const datadir::generated_security& s : directory.securities) {
        text += heading_lines(s.issue_name, s.symbol);
        // The date is formatted without decimals and padded to six characters, the close with six
        // decimals and no padding: 10102 and 1.5 give "Q  10102 1.500000".
        for (const datadir::price_row& row : s.rows)
            text += "Q " + number_reference::format(row.date, 0, 6) + " " + number_reference::format(row.close, 6, 0) +
                    "\r\n";
    }
    return text;
}

// Holds only for directories where each security converts, since it has no place for "Cannot open"
// lines.
std::string progress_of(const datadir::generated_directory& directory)
{
    std::string text;
    for (const datadir::generated_security& s : directory.securities)
        text += "Processing " + s.issue_name + "\n";
    return text;
}

TEST_F(program_run, generated_directories_convert_byte_for_byte)
{
    struct generated_case {
        unsigned securities;
        std::size_t records;
        std::uint64_t seed;
        bool upper_case;
        datadir::line_ending ending;
    };
    // The first case has no records, so its export is a heading alone; the others vary the size,
    // the letter case of the names and the line ending.
    for (const generated_case& c : {generated_case{1, 0, 3, false, datadir::line_ending::crlf},
                                    generated_case{3, 20, 1, false, datadir::line_ending::crlf},
                                    generated_case{12, 700, 5, true, datadir::line_ending::lf},
                                    generated_case{2, 30000, 9, false, datadir::line_ending::lf}}) {
        datadir::directory_options options;
        options.securities = c.securities;
        options.records = c.records;
        options.seed = c.seed;
        options.upper_case_names = c.upper_case;
        options.field_definition_line_ending = c.ending;
        // Named after the seed, so two cases with the same seed would share a directory and mix
        // their files.
        const fs::path directory = data / ("seed" + std::to_string(c.seed));
        fs::create_directories(directory);
        const datadir::generated_directory generated = datadir::generate_directory(directory, options);
        const auto result = run({directory.string()});
        EXPECT_TRUE(result.exited_with(0)) << test_support::describe(result);
        EXPECT_EQ(result.standard_output, progress_of(generated));
        EXPECT_TRUE(same_bytes(exported(), expected_export_of(generated))) << "seed " << c.seed;
    }
}

TEST_F(program_run, master_given_as_a_named_pipe_converts_as_the_same_bytes_in_a_file)
{
    // This run on the plain files supplies the reference for both the output and the export.
    const auto from_a_file = run({SAMPLE_DIRECTORY});
    ASSERT_TRUE(from_a_file.exited_with(0)) << test_support::describe(from_a_file);
    const std::string expected_export = exported();
    // Without this, a second run that wrote nothing could pass on the first run's export.
    fs::remove(work / "tickdump.exp");

    for (const char* name : {"F1.DAT", "F1.DOP", "F2.DAT", "F2.DOP", "F3.DAT", "F3.DOP"})
        fs::copy_file(fs::path(SAMPLE_DIRECTORY) / name, data / name);
    // A pipe has no size to ask for and cannot be sought in, so the program must read the master
    // from start to end until the data stops.
    ASSERT_EQ(::mkfifo((data / "master").c_str(), 0600), 0);
    // The writer runs beside the program and blocks until the program opens the pipe.
    const auto result = test_support::run_program(
        "/bin/sh",
        {"-c", "cat \"$1\" >\"$2\" 2>/dev/null </dev/null & exec \"$0\" \"$3\"", MSEXPORT_BINARY,
         (fs::path(SAMPLE_DIRECTORY) / "master").string(), (data / "master").string(), data.string()},
        work);
    // The shell replaces itself with msexport through exec, so this is the program's own status
    // and not that of the shell or of cat.
    EXPECT_TRUE(result.exited_with(0)) << test_support::describe(result);
    EXPECT_EQ(result.standard_output, replace_all(from_a_file.standard_output, SAMPLE_DIRECTORY, data.string()));
    EXPECT_TRUE(same_bytes(exported(), expected_export));
}

// Opens the named pipe `path` for writing once a reader has it open, waiting up to ten
// seconds; -1 where none came.
int writing_end_once_read(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Without a reader, a non-blocking open for writing fails at once with ENXIO. A blocking
        // one would hang the test for good if the program never opened the pipe.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // ENXIO alone is worth another try; success, a different error or the passed deadline ends
        // the wait, the last two with -1.
        if (descriptor >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return descriptor;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A run ended by a signal has no exit status, so never 0, wherever it stands: waiting
// on the master, before the export is touched (every file as it was), or on a price
// file during the walk (the earlier export emptied, the new one a prefix of the whole).
// Each input waited on is a named pipe the test holds open without writing, and the
// signal comes once the run has opened it; both signals at their default action, as a
// terminal leaves them.
TEST_F(program_run, a_run_ended_by_a_signal_has_no_exit_status)
{
    const std::string earlier_export = "S EARLIER RUN\r\nT E\r\n";
    for (const char* waited_on : {"master", "F1.DAT"})
        for (const int signal_number : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(waited_on) + ", signal " + std::to_string(signal_number));
            // Written anew each turn, because the previous one removed the file it waited on.
            write_acme_directory(data);
            write_file(work / "tickdump.exp", earlier_export);
            fs::remove(data / waited_on);
            ASSERT_EQ(::mkfifo((data / waited_on).c_str(), 0600), 0);

            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGINT);
            sigaddset(&defaults, SIGTERM);
            // Ignored signals stay ignored across exec. If the test itself was started with SIGINT
            // ignored, the child would inherit that and outlive the signal.
            posix_spawnattr_setsigdefault(&attributes, &defaults);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            // A named string, so that the pointer in argv stays valid until the spawn has been
            // made.
            const std::string directory = data.string();
            char* argv[] = {const_cast<char*>(MSEXPORT_BINARY), const_cast<char*>(directory.c_str()), nullptr};
            pid_t child = -1;
            ASSERT_EQ(::posix_spawn(&child, MSEXPORT_BINARY, &actions, &attributes, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);

            const int held = writing_end_once_read(data / waited_on);
            // EXPECT and not ASSERT: the child must still be killed and waited for, or it would be
            // left running.
            EXPECT_GE(held, 0) << "the run never opened " << waited_on;
            ::kill(child, signal_number);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Closed only after the child is gone. Closing sooner would show the run the end of
            // its input, and it could finish normally before the signal.
            if (held >= 0)
                ::close(held);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "wait status " << status;
            const std::string exported = read_file(work / "tickdump.exp");
            // During the walk, how much has reached the file is open, so each prefix of ACME's
            // lines is accepted, the empty one too; leftovers of "S EARLIER RUN" are not.
            if (std::string(waited_on) == "master")
                EXPECT_EQ(exported, earlier_export);
            else
                EXPECT_TRUE(acme_lines().starts_with(exported)) << exported;
            // The pipe must go before the next turn: write_acme_directory would otherwise open it
            // for writing and block, as nobody reads it.
            fs::remove(data / waited_on);
        }
}

TEST_F(program_run, bundled_sample_converts_byte_for_byte)
{
    datadir::directory_options options; // the sample's own: 3 securities, 20 records, seed 1
    // Works out the securities and rows from the options without being given a directory, so the
    // bundled files are compared with the generator's plan and not with a copy of themselves.
    const datadir::generated_directory planned = datadir::plan_directory(options);
    const auto result = run({SAMPLE_DIRECTORY});
    EXPECT_TRUE(result.exited_with(0)) << test_support::describe(result);
    EXPECT_EQ(result.standard_output, progress_of(planned));
    EXPECT_TRUE(same_bytes(exported(), expected_export_of(planned)));
}

} // namespace

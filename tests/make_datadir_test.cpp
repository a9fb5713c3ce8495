// make_datadir as it is run: its command line, and the bundled sample/ being exactly
// its output (so the sample can be remade, and the tests that read it trusted).
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datadir_writer.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using test_support::describe;
using test_support::program_result;

// The command that made sample/ at the repository root; remake it the same way.
const std::vector<std::string> SAMPLE_ARGUMENTS{"sample", "--securities", "3", "--records", "20", "--seed", "1"};

// Relative output names in `args` land under `directory`: the run given "sample" is looked for at
// dir / "sample".
program_result make_datadir(const std::vector<std::string>& args, const fs::path& directory)
{
    return test_support::run_program(MAKE_DATADIR_BINARY, args, directory);
}

class make_datadir_runs : public test_support::temp_directory_test {};

// A change to the generator's output, even of one byte, fails here until the sample is remade with
// SAMPLE_ARGUMENTS.
TEST_F(make_datadir_runs, remakes_the_bundled_sample_byte_for_byte)
{
    const program_result result = make_datadir(SAMPLE_ARGUMENTS, dir.path());
    ASSERT_TRUE(result.exited_with(0)) << describe(result);

    const auto expected = test_support::read_directory_files(SAMPLE_DIRECTORY);
    const auto made = test_support::read_directory_files(dir / "sample");
    // Checked before the comparison, so that a wrong or empty sample directory is reported by its
    // path and not as a list of differing files.
    ASSERT_FALSE(expected.empty()) << "no sample at " << SAMPLE_DIRECTORY;
    EXPECT_TRUE(test_support::same_files(made, expected)) << "against the bundled sample";
}

TEST_F(make_datadir_runs, writes_what_the_library_plans_and_prints_nothing)
{
    // Neither out nor out/deeper exists yet, so the run also has to make the parent directory.
    const program_result result = make_datadir({"out/deeper", "--securities", "2", "--records", "5", "--seed", "9",
                                                "--first-date", "2000-12-29", "--upper-case", "--lf"},
                                               dir.path());
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");

    // Mirrors the command line above option by option; a value changed in one place has to be
    // changed in the other, or the two directories differ.
    datadir::directory_options options;
    options.securities = 2;
    options.records = 5;
    options.seed = 9;
    options.first_date = {2000, 12, 29};
    options.upper_case_names = true;
    options.field_definition_line_ending = datadir::line_ending::lf;
    fs::create_directory(dir / "expected");
    datadir::generate_directory(dir / "expected", options);
    EXPECT_TRUE(test_support::same_files(test_support::read_directory_files(dir / "out/deeper"),
                                         test_support::read_directory_files(dir / "expected")));
}

TEST_F(make_datadir_runs, defaults_are_the_librarys_defaults)
{
    // Names the directory and nothing else, so each setting comes from the program's own defaults.
    // These are compared with a default-constructed directory_options, and the test fails if the
    // two drift apart.
    ASSERT_TRUE(make_datadir({"out"}, dir.path()).exited_with(0));
    fs::create_directory(dir / "expected");
    datadir::generate_directory(dir / "expected", datadir::directory_options{});
    EXPECT_TRUE(test_support::same_files(test_support::read_directory_files(dir / "out"),
                                         test_support::read_directory_files(dir / "expected")));
}

TEST_F(make_datadir_runs, into_an_existing_directory_replaces_its_files_and_keeps_others)
{
    fs::create_directory(dir / "out");
    // The old master has to be replaced: if it stayed, its content "old" would differ from the
    // library's file in the comparison below.
    test_support::write_file(dir / "out" / "master", "old");
    test_support::write_file(dir / "out" / "notes", "mine");
    const program_result result = make_datadir({"out", "--securities", "1"}, dir.path());
    ASSERT_TRUE(result.exited_with(0)) << describe(result);

    datadir::directory_options options;
    options.securities = 1;
    fs::create_directory(dir / "expected");
    datadir::generate_directory(dir / "expected", options);
    auto expected = test_support::read_directory_files(dir / "expected");
    // The library's output holds no notes file, so the one written beforehand is added to the
    // expected files; the comparison then shows both that it was kept and that nothing else was
    // added.
    expected["notes"] = "mine";
    EXPECT_TRUE(test_support::same_files(test_support::read_directory_files(dir / "out"), expected));
    // Asked for by its path, so that the check does not depend on how read_directory_files treats
    // a directory.
    EXPECT_FALSE(fs::exists(dir / "out" / ".make_datadir-partial"));
}

// `what` also becomes the end of the test's name, so it has to be unique in the list and made of
// letters, digits and underscores.
struct bad_command_case {
    const char* what;
    std::vector<std::string> args;

    friend void PrintTo(const bad_command_case& c, std::ostream* os) { *os << c.what; }
};

// temp_directory_test already brings in testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second testing::Test base.
class make_datadir_rejects : public test_support::temp_directory_test,
                             public testing::WithParamInterface<bad_command_case> {};

TEST_P(make_datadir_rejects, with_status_one_a_message_and_no_files)
{
    const program_result result = make_datadir(GetParam().args, dir.path());
    EXPECT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_EQ(result.standard_output, "");
    // Checks the program's prefix alone, which leaves the wording of each message free to change.
    EXPECT_NE(result.standard_error.find("make_datadir: "), std::string::npos) << result.standard_error;
    // Even the output directory must be absent, so a command has to be refused before anything is
    // made, or what was made has to be removed.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Some values sit just past a limit: 18446744073709551616 is 2 to the power 64, one more than an
// unsigned 64-bit seed can hold. Others have the right form but no meaning, such as 1999-02-30.
// The last case names a directory with a missing parent, so a parent left behind by the refused
// run would show as well.
INSTANTIATE_TEST_SUITE_P(
    cases, make_datadir_rejects,
    testing::Values(bad_command_case{"no_directory", {}}, bad_command_case{"two_directories", {"a", "b"}},
                    bad_command_case{"unknown_option", {"out", "--verbose"}},
                    bad_command_case{"missing_value", {"out", "--records"}},
                    bad_command_case{"not_a_number", {"out", "--records", "many"}},
                    bad_command_case{"number_with_tail", {"out", "--seed", "12x"}},
                    bad_command_case{"negative_count", {"out", "--securities", "-1"}},
                    bad_command_case{"too_many_securities", {"out", "--securities", "256"}},
                    bad_command_case{"seed_out_of_range", {"out", "--seed", "18446744073709551616"}},
                    bad_command_case{"malformed_date", {"out", "--first-date", "1999/12/15"}},
                    bad_command_case{"impossible_date", {"out", "--first-date", "1999-02-30"}},
                    bad_command_case{"date_before_1900", {"out", "--first-date", "1899-12-29"}},
                    bad_command_case{"records_past_the_last_date", {"out", "--records", "1000000"}},
                    bad_command_case{"records_past_the_last_date_deeper", {"out/deeper", "--records", "411694"}}),
    [](const testing::TestParamInfo<bad_command_case>& info) { return std::string(info.param.what); });

// A help text that cannot be written is a failure, not a silent status 0.
TEST_F(make_datadir_runs, help_that_cannot_be_written_is_an_error)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full, whose writes fail as on a full disk";
    // The word after the script becomes $0, so the program's path needs no quoting of its own
    // inside the script. exec replaces the shell, which makes the status seen here the program's.
    // The shell does the redirection, since run_program otherwise captures standard output.
    const program_result result =
        test_support::run_program("/bin/sh", {"-c", "exec \"$0\" --help >/dev/full", MAKE_DATADIR_BINARY}, dir.path());
    EXPECT_TRUE(result.exited_with(1)) << describe(result);
}

TEST_F(make_datadir_runs, an_output_path_that_is_a_file_is_an_error)
{
    test_support::write_file(dir / "taken", "x");
    const program_result result = make_datadir({"taken"}, dir.path());
    EXPECT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_NE(result.standard_error.find("make_datadir: "), std::string::npos);
    // The run must fail without replacing or emptying the file that stands in its way.
    EXPECT_EQ(test_support::read_file(dir / "taken"), "x");
}

// A write that fails part way leaves nothing behind: a directory made for the run is
// removed with the parents made for it, and one that existed keeps what it held (no
// staging directory left in it). Here the failure is a file-size limit of 8 KiB with
// SIGXFSZ at its default action, as a shell leaves it: the signal must not end the run
// before it cleans up, and the write past the limit (EFBIG) is a failed write.
struct failed_write_case {
    const char* what;
    const char* output; // relative to the test's directory
    bool output_exists; // made beforehand, with an old master file in it

    friend void PrintTo(const failed_write_case& c, std::ostream* os) { *os << c.what; }
};

class make_datadir_failed_write : public test_support::temp_directory_test,
                                  public testing::WithParamInterface<failed_write_case> {};

// Every path under `root`, directories included, and every file's content.
std::map<std::string, std::string> tree_of(const fs::path& root)
{
    // Directories get an entry of their own, so an empty one left behind still makes two trees
    // differ. Paths are relative and written with forward slashes.
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).generic_string()] =
            entry.is_regular_file() ? test_support::read_file(entry.path()) : "(directory)";
    return tree;
}

TEST_P(make_datadir_failed_write, leaves_nothing_behind)
{
    const failed_write_case& c = GetParam();
    // Made in each case, but it matters most for kept/a/b: a and b must go again, while kept,
    // which was there before the run, must stay.
    fs::create_directory(dir / "kept");
    if (c.output_exists) {
        fs::create_directories(dir / c.output);
        test_support::write_file(dir / c.output / "master", "old");
    }
    // Taken after the setup and before the run, so the old master file belongs to the state that
    // has to come back.
    const auto before = tree_of(dir.path());
    test_support::launch_options limited;
    // The output has to contain a file larger than this 8192 bytes for the write to fail. With
    // 2000 records a little over four bytes a record is enough; far fewer records could let the
    // run succeed and the status check fail.
    limited.file_size_limit = 8 * 1024;
    const program_result result =
        test_support::run_program(MAKE_DATADIR_BINARY, {c.output, "--records", "2000"}, dir.path(), limited);
    EXPECT_TRUE(result.exited_with(1)) << describe(result);
    EXPECT_NE(result.standard_error.find("make_datadir: "), std::string::npos) << result.standard_error;
    // One comparison covers all the cases: no new directory, no new parents, no staging directory,
    // and a master that still reads "old" where there was one.
    EXPECT_EQ(tree_of(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(cases, make_datadir_failed_write,
                         testing::Values(failed_write_case{"new_directory", "out", false},
                                         failed_write_case{"new_parents", "kept/a/b", false},
                                         failed_write_case{"existing_directory", "old", true}),
                         [](const testing::TestParamInfo<failed_write_case>& info) {
                             return std::string(info.param.what);
                         });

} // namespace

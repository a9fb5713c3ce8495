// The helpers the end-to-end tests stand on: a fault here would pass or fail those
// tests for reasons of its own.
#include <csignal>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/end_to_end.h"
#include "support/files.h"
#include "support/run_program.h"

#include "support/temp_directory.h"
#include <csignal>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::program_result;
using test_support::run_program;
using test_support::temp_directory;

// ---- temp_directory --------------------------------------------------------------------

TEST(temp_directory, is_a_new_empty_directory_under_the_system_temporary_directory)
{
    // Both exist at the same time, so the second has to find a name of its own.
    const temp_directory first;
    const temp_directory second;
    EXPECT_TRUE(fs::is_directory(first.path()));
    EXPECT_TRUE(fs::is_empty(first.path()));
    EXPECT_TRUE(first.path().is_absolute());
    // Both sides are made canonical, as the system's path may contain a symbolic link or end in a
    // slash.
    EXPECT_EQ(fs::canonical(first.path().parent_path()), fs::canonical(fs::temp_directory_path()));
    EXPECT_NE(first.path(), second.path());
}

TEST(temp_directory, is_removed_with_its_content_even_where_access_was_taken_away)
{
    fs::path kept;
    {
        const temp_directory dir;
        kept = dir.path();
        test_support::write_file(dir / "a/b/c.bin", "x");
        // For an ordinary user, "b" can now be neither listed nor entered, and "a" below loses the
        // write permission needed to delete its entries. Plain removal would stop there, so the
        // destructor has to restore access first.
        fs::permissions(dir / "a/b", fs::perms::none);
        fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(temp_directory, moved_keeps_one_owner)
{
    temp_directory source;
    const fs::path path = source.path();
    {
        temp_directory target = std::move(source);
        EXPECT_EQ(target.path(), path);
        EXPECT_TRUE(source.path().empty()); // NOLINT(bugprone-use-after-move): the state checked
    }
    // Checked while `source` is still alive: `target` removed the directory, and the emptied
    // source has nothing left to remove.
    EXPECT_FALSE(fs::exists(path));
}

// ---- files -----------------------------------------------------------------------------

TEST(files, write_and_read_keep_every_byte)
{
    const temp_directory dir;
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    // These sequences would be altered or cut short by a file opened in text mode on some systems:
    // line endings get translated, and 0x1A can count as end of file.
    all_bytes += "\r\n\n\r\x1A";
    test_support::write_file(dir / "nested/dir/file", all_bytes);
    EXPECT_EQ(test_support::read_file(dir / "nested/dir/file"), all_bytes);

    // Replacing a longer content leaves nothing of it behind.
    test_support::write_file(dir / "nested/dir/file", std::string_view("\0", 1));
    // The length is given explicitly on both sides, since a literal alone would end at its zero
    // byte and compare as empty.
    EXPECT_EQ(test_support::read_file(dir / "nested/dir/file"), std::string(1, '\0'));
}

TEST(files, read_of_a_missing_file_throws)
{
    const temp_directory dir;
    EXPECT_THROW(test_support::read_file(dir / "missing"), std::runtime_error);
}

TEST(files, directory_is_read_with_relative_names)
{
    const temp_directory dir;
    test_support::write_file(dir / "top", "1");
    test_support::write_file(dir / "sub/inner", "22");
    fs::create_directory(dir / "empty");
    // The names include the subdirectory, and a directory without files leaves no entry.
    const std::map<std::string, std::string> expected{{"sub/inner", "22"}, {"top", "1"}};
    EXPECT_EQ(test_support::read_directory_files(dir.path()), expected);
}

TEST(files, hex_bytes_spells_each_byte)
{
    // The length 4 is needed because the first byte is zero. Bytes from 0x80 up, such as 0xD0, are
    // negative where char is signed and must still come out as two digits.
    EXPECT_EQ(test_support::hex_bytes(std::string("\x00\xD0\x19\x8B", 4)), "00 D0 19 8B");
    EXPECT_EQ(test_support::hex_bytes(""), "");
}

// ---- run_program -----------------------------------------------------------------------

const fs::path SHELL = "/bin/sh";

// After -c and the script, the shell takes the next argument as $0. The "sh" fills that place, so
// `args` start at $1 and "$@" holds exactly them.
program_result shell(const std::string& script, const fs::path& directory, std::vector<std::string> args = {})
{
    std::vector<std::string> all{"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(SHELL, all, directory);
}

struct shell_case {
    // Also becomes the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* what;
    std::string script;
    std::vector<std::string> args;
    int exit_status;
    std::string standard_output;
    std::string standard_error;

    // GoogleTest finds this through the argument's type and prints the short name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const shell_case& c, std::ostream* os) { *os << c.what; }
};

class run_program_in_a_shell : public testing::TestWithParam<shell_case> {};

TEST_P(run_program_in_a_shell, collects_both_streams_and_the_status)
{
    const shell_case& c = GetParam();
    const temp_directory dir;
    const program_result result = shell(c.script, dir.path(), c.args);
    EXPECT_TRUE(result.exited_with(c.exit_status)) << describe(result);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, c.standard_error);
}

// In "arguments_verbatim" printf repeats its format for each argument, so the empty one shows as
// [] and the * proves that no shell expanded it on the way. "binary_bytes" states its length, 6,
// to keep the zero byte: a, \r, \n, b, \0, c. In "standard_input_empty" cat ends at once only
// because its input is at end of file.
INSTANTIATE_TEST_SUITE_P(
    cases, run_program_in_a_shell,
    testing::Values(
        shell_case{"silent_success", "exit 0", {}, 0, "", ""},
        shell_case{"streams_apart", "printf out; printf err >&2; printf more", {}, 0, "outmore", "err"},
        shell_case{"exit_status", "printf x; exit 9", {}, 9, "x", ""},
        shell_case{"arguments_verbatim", "printf '[%s]' \"$@\"", {"a b", "", "*", "\"q\""}, 0, "[a b][][*][\"q\"]", ""},
        shell_case{"binary_bytes", "printf 'a\\r\\nb\\000c'", {}, 0, std::string("a\r\nb\0c", 6), ""},
        shell_case{"standard_input_empty", "cat; printf done", {}, 0, "done", ""}),
    [](const testing::TestParamInfo<shell_case>& info) { return std::string(info.param.what); });

TEST(run_program_directory, runs_in_the_given_working_directory)
{
    const temp_directory dir;
    const program_result result = shell("pwd -P; printf made > made.txt", dir.path());
    ASSERT_TRUE(result.exited_with(0)) << describe(result);
    // pwd -P prints the path with symbolic links resolved, hence the canonical form here.
    EXPECT_EQ(result.standard_output, fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(test_support::read_file(dir / "made.txt"), "made");
}

// Each stream gets 2000 lines of 70 characters and a newline, 142,000 bytes, more than the 65,536
// a Linux pipe holds by default. A runner that drained one stream before the other would leave the
// shell blocked until the timeout.
TEST(run_program_output, larger_than_a_pipe_buffer_on_both_streams_does_not_block)
{
    const temp_directory dir;
    const program_result result =
        shell("i=0; while [ $i -lt 2000 ]; do "
              "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
              "echo abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr >&2; "
              "i=$((i+1)); done",
              dir.path());
    // On failure just the start of standard error is shown, as it may be as long as the whole
    // output.
    ASSERT_TRUE(result.exited_with(0)) << result.standard_error.substr(0, 200);
    EXPECT_EQ(result.standard_output.size(), 2000u * 71);
    EXPECT_EQ(result.standard_error.size(), 2000u * 71);
}

TEST(run_program_end, by_a_signal_is_told_apart_from_an_exit)
{
    const temp_directory dir;
    // $$ is the shell's own process id, so the process started by the runner is the one that dies.
    const program_result result = shell("kill -TERM $$", dir.path());
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_FALSE(result.timed_out);
}

TEST(run_program_end, past_the_timeout_the_program_is_killed)
{
    const temp_directory dir;
    const program_result result =
        run_program(SHELL, {"-c", "printf started; exec sleep 60"}, dir.path(), std::chrono::milliseconds(200));
    EXPECT_TRUE(result.timed_out);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.standard_output, "started");
}

TEST(run_program_end, a_program_that_closes_its_streams_is_still_waited_for)
{
    const temp_directory dir;
    // The exec closes both streams, so the reading loop finishes long before the program does. The
    // status 4 and the late file can be seen only if the runner goes on to wait for the exit.
    const program_result result = shell("exec >&- 2>&-; sleep 0.2; echo late > late.txt; exit 4", dir.path());
    EXPECT_TRUE(result.exited_with(4)) << describe(result);
    EXPECT_EQ(test_support::read_file(dir / "late.txt"), "late\n");
}

TEST(run_program_start, failures_to_start_throw)
{
    const temp_directory dir;
    // A missing file fails at the exec, a missing directory at the chdir before it, and a file
    // without execute permission at the exec again.
    EXPECT_THROW(run_program(dir / "no-such-binary", {}, dir.path()), std::runtime_error);
    EXPECT_THROW(run_program(SHELL, {"-c", "exit 0"}, dir / "no-such-directory"), std::runtime_error);
    test_support::write_file(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_THROW(run_program(dir / "not-executable", {}, dir.path()), std::runtime_error);
}

TEST(run_program_start, a_relative_binary_is_found_from_the_callers_directory)
{
    const temp_directory dir;
    fs::create_directory(dir / "elsewhere");
    test_support::write_file(dir / "tool.sh", "#!/bin/sh\nprintf ran\n");
    fs::permissions(dir / "tool.sh", fs::perms::owner_all);
    // The current directory belongs to the whole process, so it is put back on the normal path and
    // on an exception alike, before `dir` removes the directory it points to.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    program_result result;
    try {
        // The script lies in `dir` while the program runs in "elsewhere", so the name is found
        // only if it is resolved before the child changes directory.
        result = run_program("tool.sh", {}, dir / "elsewhere");
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    EXPECT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.standard_output, "ran");
}

TEST(run_program_start, starts_as_from_a_shell)
{
    const temp_directory dir;
    // An inherited descriptor without close-on-exec and an ignored SIGPIPE stay in the
    // test process only.
    const int inherited = ::dup(0);
    // dup takes the lowest free number. A result below 3 would mean a standard stream was closed
    // in the test process, and the check would prove nothing.
    ASSERT_GE(inherited, 3);
    // An ignored signal stays ignored across exec, unlike one with a handler, so the runner has to
    // reset it itself.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const program_result result =
        shell("ls /proc/self/fd | sort -n | tr '\\n' ' '; grep SigIgn /proc/self/status", dir.path());
    (void)std::signal(SIGPIPE, previous); // it was set just before
    ::close(inherited);
    EXPECT_TRUE(result.exited_with(0)) << describe(result);
    // ls's own listing descriptor is the 3.
    EXPECT_EQ(result.standard_output.substr(0, result.standard_output.find("Sig")), "0 1 2 3 ");
    // Bit 13 (SIGPIPE, from 1) of the ignored set is clear.
    const std::string ignored = result.standard_output.substr(result.standard_output.find_last_of(" \t") + 1);
    // `ignored` holds the hexadecimal mask after the last blank or tab; stoull stops at the
    // newline behind it. The tested bit is 0x1000.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << 12), 0u) << result.standard_output;
}

TEST(run_program_start, takes_environment_entries_and_an_output_without_a_reader)
{
    const temp_directory dir;
    test_support::launch_options options;
    options.environment = {"MSEXPORT_TEST_VALUE=given", "HOME=replaced"};
    program_result result =
        run_program(SHELL, {"-c", "printf '%s %s' \"$MSEXPORT_TEST_VALUE\" \"$HOME\""}, dir.path(), options);
    EXPECT_EQ(result.standard_output, "given replaced");

    // Clears the environment entries, so the second run differs from the defaults in just the one
    // option.
    options = {};
    options.output_reader_gone = true;
    // With SIGPIPE ignored, the shell survives the failed echo and can report its status on
    // standard error; otherwise the signal would end it first. The shell may add a message of its
    // own there, so the check below only rules out a bare 0.
    result = run_program(SHELL, {"-c", "trap '' PIPE; echo lost; echo \"$?\" >&2"}, dir.path(), options);
    EXPECT_TRUE(result.exited_with(0)) << describe(result);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(result.standard_error, "0\n");
}

TEST(run_program_start, with_a_file_size_limit_a_write_past_it_ends_the_program_by_sigxfsz)
{
    const temp_directory dir;
    test_support::launch_options options;
    options.file_size_limit = 1024;
    // exec makes head the direct child, so its signal reaches the result; a shell in between would
    // turn it into an exit status. Of the 1025 bytes, the first 1024 fit and the attempt to write
    // the last raises SIGXFSZ.
    const program_result result = run_program(SHELL, {"-c", "exec head -c 1025 /dev/zero > big"}, dir.path(), options);
    EXPECT_FALSE(result.exited) << describe(result);
    EXPECT_EQ(result.signal, SIGXFSZ);
    EXPECT_EQ(fs::file_size(dir / "big"), 1024u);
}

// ---- check_run -------------------------------------------------------------------------

// A shell line run in the case's working directory, as a program under test.
std::vector<std::string> shell_line(const std::string& line) { return {SHELL.string(), "-c", line}; }

class check_run : public test_support::end_to_end_test {
protected:
    // Runs before each test. The 12 bytes of "master bytes" are the length that a later test
    // expects in its message.
    void SetUp() override
    {
        test_support::write_file(dirs.data / "master", "master bytes");
        test_support::write_file(dirs.work / "notes", "kept");
    }
};

TEST_F(check_run, passes_a_run_that_gives_all_it_states)
{
    // The stated values are, in order, the command, standard output, status, standard error, the
    // export's content and the further files made. The script writes "made" one level above its
    // working directory.
    test_support::check_run(dirs, {shell_line("echo out; echo err >&2; printf 'S A\\r\\n' > tickdump.exp; "
                                              "printf new > ../made; exit 9"),
                                   "out\n",
                                   9,
                                   "err\n",
                                   "S A\r\n",
                                   {{"made", "new"}}});
}

TEST_F(check_run, states_the_status_and_each_stream)
{
    // EXPECT_NONFATAL_FAILURE passes only if the statement gives exactly one failure containing
    // the text, so everything else in each run has to match what is stated.
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("exit 3"), "", 0}), "exited with status 3");
    // Bytes are counted from 0: "abcd" and "abXd" part at the third character, byte 2.
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("printf abcd"), "abXd", 0}),
                            "first difference at byte 2");
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("echo said >&2"), "", 0}), "standard error");
}

TEST_F(check_run, finds_an_export_unlike_the_one_stated_or_made_where_none_was)
{
    EXPECT_NONFATAL_FAILURE(
        test_support::check_run(dirs, {shell_line("printf 'S AB' > tickdump.exp"), "", 0, "", "S AC"}),
        "work/tickdump.exp: 4 bytes where 4 were expected, first difference at byte 3");
    // The export of the previous run is removed, so that the next one starts without any.
    fs::remove(dirs.export_file());
    // The redirection makes an empty file, which still counts as an export.
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line(": > tickdump.exp"), "", 0}),
                            "work/tickdump.exp was not expected");
    fs::remove(dirs.export_file());
    // A link to nothing looks absent to a test that follows links, yet it must be noticed as
    // something made.
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("ln -s nowhere tickdump.exp"), "", 0}),
                            "was made or replaced, though no export was expected");
}

TEST_F(check_run, finds_an_input_changed_or_a_file_made_beside_them)
{
    // The changes add up: "master" keeps its 13 bytes and "notes" stays gone in the later runs. As
    // each statement allows a single failure, a run must be measured against the state just before
    // it.
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("printf x >> ../data/master"), "", 0}),
                            "data/master: 13 bytes where 12 were expected");
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line("rm notes"), "", 0}), "work/notes is missing");
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, {shell_line(": > ../data/F1.DAT"), "", 0}),
                            "data/F1.DAT was not expected");
}

TEST_F(check_run, finds_an_input_outside_its_directories_changed)
{
    const temp_directory outside;
    test_support::write_file(outside / "sample", "bytes");
    test_support::expected_run expected{shell_line("printf more >> \"$0\"/sample"), "", 0};
    // The argument after the script becomes $0, which gives the script the outside path. "bytes"
    // and "more" make 5 + 4 = 9 bytes.
    expected.command.push_back(outside.path().string());
    expected.outside_inputs = {outside.path()};
    EXPECT_NONFATAL_FAILURE(test_support::check_run(dirs, expected), "sample: 9 bytes where 5 were expected");
}

} // namespace

// The export never overwrites what the run reads or prints, and two runs never mix:
// each case arranges tickdump.exp as a user might by mistake (a link to the master
// file, standard output sent to it, a second run at the same time), runs the program
// and states its output, its status and what every file holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "datadir_writer.h"
#include "metastock/master_records.h"
#include "support/acme.h"
#include "support/datadir_bytes.h"
#include "support/end_to_end.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::ACME_ISSUE_NAME;
using test_support::ACME_QUOTES;
using test_support::ACME_SYMBOL;
using test_support::heading_lines;
using test_support::master_file;
using test_support::write_file;

const std::string cannot_create = "Cannot create tickdump.exp\n";
const std::string earlier_export = "S EARLIER RUN\r\nT E\r\n";

datadir::master_record acme_record() { return datadir::make_master_record(1, ACME_ISSUE_NAME, ACME_SYMBOL); }

// A data directory of two securities of seven fields, ACME (F1) and GLOBEX (F2), the
// same quotes in each. Files of one size written in one tick of the clock are taken for
// one where their numbers differ, so GLOBEX's are dated a day earlier: a case that
// makes one of ACME's the console or the export then refuses ACME's alone.
void write_two_securities(const fs::path& data)
{
    write_file(data / "master", master_file({acme_record(), datadir::make_master_record(2, "GLOBEX", "G")}));
    test_support::write_acme_files(data, 1);
    test_support::write_acme_files(data, 2);
    for (const char* name : {"F2.DAT", "F2.DOP"})
        fs::last_write_time(data / name, fs::last_write_time(data / name) - std::chrono::hours(24));
}

const std::string acme_headings = heading_lines(ACME_ISSUE_NAME, ACME_SYMBOL);
const std::string acme_lines = acme_headings + ACME_QUOTES;
const std::string globex_headings = heading_lines("GLOBEX", "G");
const std::string globex_lines = globex_headings + ACME_QUOTES;
const std::string processing_acme = "Processing "s + ACME_ISSUE_NAME + "\n";

using setup = test_support::run_directories;
using expectation = test_support::expected_run;

struct safety_case {
    const char* name;
    std::function<expectation(const setup&)> prepare;
};

void PrintTo(const safety_case& c, std::ostream* out) { *out << c.name; }

// The program started by a shell whose line `redirection` adds to its standard streams.
std::vector<std::string> through_shell(const setup& s, const std::string& redirection)
{
    return {"/bin/sh", "-c", "exec \"$0\" \"$1\" " + redirection, MSEXPORT_BINARY, s.data.string()};
}

std::vector<std::string> directly(const setup& s) { return {MSEXPORT_BINARY, s.data.string()}; }

// The program with DIR/master made a named pipe, which a shell fills from the master's
// bytes, moved to DIR/master.bytes.
std::vector<std::string> master_fed_through_its_pipe(const setup& s)
{
    fs::rename(s.data / "master", s.data / "master.bytes");
    if (::mkfifo((s.data / "master").c_str(), 0666) != 0)
        throw std::runtime_error("mkfifo");
    return {"/bin/sh", "-c", "cat \"$1\"/master.bytes > \"$1\"/master & exec \"$0\" \"$1\"", MSEXPORT_BINARY,
            s.data.string()};
}

using export_safety = test_support::end_to_end_cases<safety_case>;

TEST_P(export_safety, leaves_every_file_as_stated)
{
    write_two_securities(dirs.data);
    test_support::check_run(dirs, GetParam().prepare(dirs));
}

// The export refused before it is emptied: one line, every file as it was.
safety_case export_linked_to(const char* name, const char* input, bool hard)
{
    return {name, [input, hard](const setup& s) {
                if (hard)
                    fs::create_hard_link(s.data / input, s.work / "tickdump.exp");
                else
                    fs::create_symlink(s.data / input, s.work / "tickdump.exp");
                return expectation{directly(s), cannot_create, 9};
            }};
}

// The same where the input is a named pipe: refused before the run would open it for
// writing and wait for a reader, or read its own lines back.
safety_case export_linked_to_a_named_pipe(const char* name, const char* input)
{
    return {name, [input](const setup& s) {
                fs::remove(s.data / input);
                if (::mkfifo((s.data / input).c_str(), 0666) != 0)
                    throw std::runtime_error("mkfifo");
                fs::create_symlink(fs::path("../data") / input, s.work / "tickdump.exp");
                return expectation{directly(s), cannot_create, 9};
            }};
}

// Standard output appended to an input: no line of the run lands in it, and the lines
// go to standard error.
safety_case console_appended_to(const char* name, const char* input,
                                const std::function<std::string(const setup&)>& lines, const std::string& exported)
{
    return {name, [=](const setup& s) {
                expectation e{through_shell(s, ">> \"$1\"/" + std::string(input)), "", 9, lines(s)};
                if (!exported.empty()) // else refused before the export was made
                    e.exported = exported;
                return e;
            }};
}

// Standard error appended to `file` (relative to the root) while standard output
// works: nothing is written to it, so the run converts as without it, and the file is
// as it was.
safety_case standard_error_appended_to(const char* name, const char* file)
{
    return {name, [file](const setup& s) {
                return expectation{through_shell(s, "2>> \"$1\"/../" + std::string(file)),
                                   processing_acme + "Processing GLOBEX\n", 0, "", acme_lines + globex_lines};
            }};
}

std::string cannot_read(const setup& s, const char* input) { return "Cannot read " + (s.data / input).string() + "\n"; }

// The same case where the master holds more records than the run keeps: ACME (F1) in
// every kept one, then GLOBEX (F2), read only as the walk comes to it.
safety_case past_the_kept_records(const safety_case& c)
{
    return {c.name, [prepare = c.prepare](const setup& s) {
                std::vector<datadir::master_record> records(MAX_KEPT_MASTER_RECORDS, acme_record());
                records.push_back(datadir::make_master_record(2, "GLOBEX", "G"));
                write_file(s.data / "master", master_file(records));
                return prepare(s);
            }};
}

// The same case where GLOBEX's files are those of the highest file number, F255.
safety_case globex_at_the_last_file_number(const safety_case& c)
{
    return {c.name, [prepare = c.prepare](const setup& s) {
                write_file(s.data / "master",
                           master_file({acme_record(), datadir::make_master_record(255, "GLOBEX", "G")}));
                test_support::write_acme_files(s.data, 255);
                return prepare(s);
            }};
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string all;
    all.reserve(text.size() * times);
    while (times-- > 0)
        all += text;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    refusals, export_safety,
    testing::Values(
        safety_case{"standard_output_appended_to_the_export",
                    [](const setup& s) {
                        write_file(s.work / "tickdump.exp", earlier_export);
                        return expectation{through_shell(s, ">> tickdump.exp"), "", 9, cannot_create};
                    }},
        // The shell emptied the file before the program started; the screen says why
        // nothing came into it.
        safety_case{"standard_output_sent_to_the_export",
                    [](const setup& s) {
                        write_file(s.work / "tickdump.exp", earlier_export);
                        return expectation{through_shell(s, "> tickdump.exp"), "", 9, cannot_create, ""};
                    }},
        export_linked_to("export_a_symbolic_link_to_the_master_file", "master", false),
        export_linked_to("export_a_hard_link_to_the_master_file", "master", true),
        export_linked_to("export_a_symbolic_link_to_a_price_data_file", "F2.DAT", false),
        export_linked_to("export_a_hard_link_to_a_price_data_file", "F2.DAT", true),
        export_linked_to("export_a_symbolic_link_to_a_field_definition_file", "F1.DOP", false),
        export_linked_to("export_a_hard_link_to_a_field_definition_file", "F2.DOP", true),
        export_linked_to_a_named_pipe("export_a_link_to_a_named_pipe_that_is_a_price_data_file", "F2.DAT"),
        export_linked_to_a_named_pipe("export_a_link_to_a_named_pipe_that_is_a_field_definition_file", "F1.DOP"),
        globex_at_the_last_file_number(export_linked_to(
            "export_a_symbolic_link_to_the_price_data_file_of_the_last_file_number", "F255.DAT", false)),
        safety_case{"export_a_hard_link_to_the_master_file_in_another_letter_case",
                    [](const setup& s) {
                        fs::rename(s.data / "master", s.data / "MASTER");
                        fs::create_hard_link(s.data / "MASTER", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        safety_case{"export_a_hard_link_to_a_price_data_file_in_another_letter_case",
                    [](const setup& s) {
                        fs::rename(s.data / "F2.DAT", s.data / "f2.dat");
                        fs::create_hard_link(s.data / "f2.dat", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        console_appended_to(
            "standard_output_appended_to_the_master_file", "master",
            [](const setup& s) { return cannot_read(s, "master"); }, ""),
        console_appended_to(
            "standard_output_appended_to_a_price_data_file", "F1.DAT",
            [](const setup& s) { return processing_acme + cannot_read(s, "F1.DAT") + "Processing GLOBEX\n"; },
            acme_headings + globex_lines),
        console_appended_to(
            "standard_output_appended_to_a_field_definition_file", "F2.DOP",
            [](const setup& s) { return processing_acme + "Processing GLOBEX\n" + cannot_read(s, "F2.DOP"); },
            acme_lines + globex_headings),
        past_the_kept_records(export_linked_to("export_a_hard_link_to_a_price_data_file_named_past_the_kept_records",
                                               "F2.DAT", true)),
        past_the_kept_records(export_linked_to(
            "export_a_symbolic_link_to_a_field_definition_file_named_past_the_kept_records", "F2.DOP", false)),
        // The same through a named pipe, whose records the walk reads as it comes to them.
        past_the_kept_records(safety_case{
            "export_a_hard_link_to_a_price_data_file_named_past_the_kept_records_of_a_pipe",
            [](const setup& s) {
                fs::create_hard_link(s.data / "F2.DAT", s.work / "tickdump.exp");
                return expectation{master_fed_through_its_pipe(s), cannot_create, 9};
            }}),
        past_the_kept_records(console_appended_to(
            "standard_output_appended_to_a_price_data_file_named_past_the_kept_records", "F2.DAT",
            [](const setup& s) {
                return repeated(processing_acme, MAX_KEPT_MASTER_RECORDS) + "Processing GLOBEX\n" +
                       cannot_read(s, "F2.DAT");
            },
            repeated(acme_lines, MAX_KEPT_MASTER_RECORDS) + globex_headings)),
        // Made through the link, the export would be the master of the next run (the
        // exact name wins over MASTER): never created.
        safety_case{"export_a_dangling_symbolic_link_to_the_master_in_another_letter_case",
                    [](const setup& s) {
                        fs::rename(s.data / "master", s.data / "MASTER");
                        fs::create_symlink(s.data / "master", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        safety_case{"export_a_dangling_relative_link_to_a_price_data_file_name",
                    [](const setup& s) {
                        fs::create_symlink("../data/f9.dat", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        safety_case{"export_a_dangling_link_through_another_link_to_a_field_definition_file_name",
                    [](const setup& s) {
                        fs::create_symlink(s.data / "F3.DOP", s.root / "hop");
                        fs::create_symlink(s.root / "hop", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        // The second link's target is taken from that link's directory, the root:
        // taken from the working directory it would name work/data, which is not there.
        safety_case{"export_a_dangling_relative_link_through_another_relative_link_to_a_price_data_file_name",
                    [](const setup& s) {
                        fs::create_symlink("data/F9.DAT", s.root / "hop");
                        fs::create_symlink("../hop", s.work / "tickdump.exp");
                        return expectation{directly(s), cannot_create, 9};
                    }},
        // One named pipe as master and export: the run would read its own lines back,
        // or, past the pipe's room, wait for good.
        safety_case{"export_the_named_pipe_that_is_the_master",
                    [](const setup& s) {
                        fs::create_symlink(s.data / "master", s.work / "tickdump.exp");
                        return expectation{master_fed_through_its_pipe(s), cannot_create, 9};
                    }},
        // Both streams inputs: the lines go nowhere, and the status still tells.
        safety_case{
            "both_standard_streams_appended_to_a_price_data_file",
            [](const setup& s) {
                return expectation{through_shell(s, ">> \"$1\"/F1.DAT 2>&1"), "", 9, "", acme_headings + globex_lines};
            }}),
    [](const testing::TestParamInfo<safety_case>& info) { return info.param.name; });

// A link that names no file yet, outside the data directory or under a name the run
// does not read there, is followed as before: the export is made where it points.
INSTANTIATE_TEST_SUITE_P(
    links_followed, export_safety,
    testing::Values(safety_case{"export_a_dangling_symbolic_link_outside_the_data_directory",
                                [](const setup& s) {
                                    fs::create_symlink("../master", s.work / "tickdump.exp");
                                    return expectation{directly(s),
                                                       processing_acme + "Processing GLOBEX\n",
                                                       0,
                                                       "",
                                                       acme_lines + globex_lines,
                                                       {{"master", acme_lines + globex_lines}}};
                                }},
                    safety_case{"export_a_dangling_symbolic_link_into_the_data_directory_under_another_name",
                                [](const setup& s) {
                                    fs::create_symlink(s.data / "F1.DAT.exp", s.work / "tickdump.exp");
                                    return expectation{directly(s),
                                                       processing_acme + "Processing GLOBEX\n",
                                                       0,
                                                       "",
                                                       acme_lines + globex_lines,
                                                       {{"data/F1.DAT.exp", acme_lines + globex_lines}}};
                                }}),
    [](const testing::TestParamInfo<safety_case>& info) { return info.param.name; });

// Standard error is no stream of the run's while standard output takes its lines.
INSTANTIATE_TEST_SUITE_P(
    standard_error_unused, export_safety,
    testing::Values(standard_error_appended_to("standard_error_appended_to_the_master_file", "data/master"),
                    standard_error_appended_to("standard_error_appended_to_a_price_data_file", "data/F2.DAT"),
                    standard_error_appended_to("standard_error_appended_to_a_field_definition_file", "data/F1.DOP"),
                    safety_case{"standard_error_appended_to_the_export",
                                [](const setup& s) {
                                    write_file(s.work / "tickdump.exp", earlier_export);
                                    return expectation{through_shell(s, "2>> tickdump.exp"),
                                                       processing_acme + "Processing GLOBEX\n", 0, "",
                                                       acme_lines + globex_lines};
                                }}),
    [](const testing::TestParamInfo<safety_case>& info) { return info.param.name; });

// ---- One file under two mounts -----------------------------------------------------

// The case's root shown again at another place, as a user may reach one folder twice.
enum class second_view {
    fuse_numbering_each_name, // FUSE's default: each name its own node number
    fuse_passing_inodes,      // the real inode numbers, under the mount's device
    fuse_failing_opens,       // as the first, every open of one file name failing (EIO)
    overlay                   // overlayfs, the root its lower layer
};

// A mount of `source` at a directory of its own (outside the root, which the harness
// reads whole), unmounted as it goes. reason() says why there is none, where there is
// none: no FUSE, no Python module for it, no right to mount.
class mounted_view {
public:
    mounted_view(second_view kind, const fs::path& source, const std::string& failing_name)
    {
        fs::create_directories(place_ / "view");
        if (kind == second_view::overlay)
            mount_overlay(source);
        else
            mount_fuse(kind, source, failing_name);
    }
    ~mounted_view()
    {
        if (overlay_mounted_)
            ::umount2(view().c_str(), MNT_DETACH);
        if (fuse_ > 0) {
            run_quietly({"fusermount", "-u", "-z", view().string()});
            // Ends it too where it never mounted, or does not end on the unmount.
            ::kill(fuse_, SIGTERM);
            ::waitpid(fuse_, nullptr, 0);
        }
    }
    mounted_view(const mounted_view&) = delete;
    mounted_view& operator=(const mounted_view&) = delete;

    fs::path view() const { return place_ / "view"; }
    const std::string& reason() const { return reason_; }

private:
    static pid_t spawn(const std::vector<std::string>& command)
    {
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        if (::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            child = -1;
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }
    static bool run_quietly(const std::vector<std::string>& command)
    {
        const pid_t child = spawn(command);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool is_mounted() const
    {
        struct stat at {};
        struct stat above {};
        return ::stat(view().c_str(), &at) == 0 && ::stat(place_.path().c_str(), &above) == 0 &&
               at.st_dev != above.st_dev;
    }

    void mount_fuse(second_view kind, const fs::path& source, const std::string& failing_name)
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || !run_quietly({"/usr/bin/python3", "-c", "import fusepy"})) {
            reason_ = "no FUSE here, or no python3-fusepy";
            return;
        }
        std::vector<std::string> command = {"/usr/bin/python3", PASSTHROUGH_FS_SCRIPT, source.string(),
                                            view().string()};
        if (kind == second_view::fuse_passing_inodes)
            command.push_back("--use-ino");
        if (kind == second_view::fuse_failing_opens)
            command.insert(command.end(), {"--fail-open", failing_name});
        fuse_ = spawn(command);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fuse_ > 0 && !is_mounted() && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(fuse_, nullptr, WNOHANG) == fuse_) {
                fuse_ = -1;
                break;
            }
            ::usleep(10'000);
        }
        if (!is_mounted())
            reason_ = "the FUSE file system did not mount";
    }

    void mount_overlay(const fs::path& source)
    {
        fs::create_directories(place_ / "upper");
        fs::create_directories(place_ / "work");
        const std::string options = "lowerdir=" + source.string() + ",upperdir=" + (place_ / "upper").string() +
                                    ",workdir=" + (place_ / "work").string();
        overlay_mounted_ = ::mount("overlay", view().c_str(), "overlay", 0, options.c_str()) == 0;
        if (!overlay_mounted_)
            reason_ = "no right to mount an overlay here";
    }

    test_support::temp_directory place_{"msexport-view-"};
    pid_t fuse_ = -1;
    bool overlay_mounted_ = false;
    std::string reason_;
};

struct mount_case {
    const char* name;
    second_view kind;
    // Arranges the case, the root's second view at `view`.
    std::function<expectation(const setup&, const fs::path& view)> prepare;
    const char* failing_name = "";
};

void PrintTo(const mount_case& c, std::ostream* out) { *out << c.name; }

using export_safety_through_mounts = test_support::end_to_end_cases<mount_case>;

TEST_P(export_safety_through_mounts, leaves_every_file_as_stated)
{
    const mount_case& c = GetParam();
    write_two_securities(dirs.data);
    const mounted_view mounted(c.kind, dirs.root, c.failing_name);
    if (!mounted.reason().empty())
        GTEST_SKIP() << mounted.reason();
    test_support::check_run(dirs, c.prepare(dirs, mounted.view()));
}

// The program started in the second view of the working directory, with the second
// view of the data directory given relative to it, then `redirection`.
std::vector<std::string> inside_the_view(const fs::path& view, const std::string& redirection = "")
{
    return {"/bin/sh", "-c", "cd \"$1\"/work && exec \"$0\" ../data " + redirection, MSEXPORT_BINARY, view.string()};
}

// The export a hard link, made in the real folder, to `input`; the run in the view.
mount_case export_linked_in_the_real_folder(const char* name, second_view kind, const char* input)
{
    return {name, kind, [input](const setup& s, const fs::path& view) {
                fs::create_hard_link(s.data / input, s.work / "tickdump.exp");
                return expectation{inside_the_view(view), cannot_create, 9};
            }};
}

// "Cannot open <view>/data/<name>" for a file whose every open fails, with status 9:
// its data was there.
mount_case open_failing_for(const char* name, const char* input,
                            const std::function<std::string(const std::string&)>& lines, const std::string& exported)
{
    return {name, second_view::fuse_failing_opens,
            [=](const setup&, const fs::path& view) {
                return expectation{{MSEXPORT_BINARY, (view / "data").string()},
                                   lines("Cannot open " + (view / "data" / input).string() + "\n"),
                                   9,
                                   "",
                                   exported};
            },
            input};
}

INSTANTIATE_TEST_SUITE_P(
    refusals, export_safety_through_mounts,
    testing::Values(
        export_linked_in_the_real_folder("a_price_data_file_under_fuse_numbers", second_view::fuse_numbering_each_name,
                                         "F2.DAT"),
        export_linked_in_the_real_folder("the_master_file_under_fuse_numbers", second_view::fuse_numbering_each_name,
                                         "master"),
        // The console is the file the run reads: its lines go to standard error, and
        // the file is not read, as where the numbers tell.
        mount_case{"the_console_appended_to_a_price_data_file_under_fuse_numbers",
                   second_view::fuse_numbering_each_name,
                   [](const setup& s, const fs::path& view) {
                       fs::create_hard_link(s.data / "F2.DAT", s.work / "log");
                       return expectation{inside_the_view(view, ">> log"), "", 9,
                                          processing_acme + "Processing GLOBEX\n" + "Cannot read ../data/F2.DAT\n",
                                          acme_lines + globex_headings};
                   }},
        // The same inode under another device.
        mount_case{"a_symbolic_link_to_the_real_price_data_file_beside_fuse_inodes", second_view::fuse_passing_inodes,
                   [](const setup& s, const fs::path& view) {
                       fs::create_symlink(s.data / "F2.DAT", s.work / "tickdump.exp");
                       return expectation{{MSEXPORT_BINARY, (view / "data").string()}, cannot_create, 9};
                   }},
        mount_case{"a_hard_link_to_the_lower_price_data_file_of_an_overlay", second_view::overlay,
                   [](const setup& s, const fs::path& view) {
                       fs::create_hard_link(s.data / "F2.DAT", s.work / "tickdump.exp");
                       return expectation{{MSEXPORT_BINARY, (view / "data").string()}, cannot_create, 9};
                   }},
        open_failing_for(
            "a_price_data_file_the_system_fails_to_open", "F2.DAT",
            [](const std::string& cannot_open) { return processing_acme + "Processing GLOBEX\n" + cannot_open; },
            acme_lines + globex_headings),
        open_failing_for(
            "a_field_definition_file_the_system_fails_to_open", "F1.DOP",
            [](const std::string& cannot_open) { return processing_acme + cannot_open + "Processing GLOBEX\n"; },
            acme_headings + globex_lines)),
    [](const testing::TestParamInfo<mount_case>& info) { return info.param.name; });

// A descriptor of `path` holding the lock that runs take on their export.
class held_lock {
public:
    explicit held_lock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    ~held_lock() { ::close(fd_); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

private:
    int fd_;
};

// Two securities and an earlier export in the working directory.
class export_lock : public test_support::end_to_end_test {
protected:
    void SetUp() override
    {
        write_two_securities(dirs.data);
        write_file(dirs.export_file(), earlier_export);
    }
};

// The lock is held by the test itself for the whole run, so no timing is involved.
TEST_F(export_lock, a_run_finds_the_export_held_by_another_and_changes_nothing)
{
    {
        const held_lock other_run(dirs.export_file());
        test_support::check_run(dirs, {directly(dirs), cannot_create, 9});
    }
    test_support::check_run(
        dirs, {directly(dirs), processing_acme + "Processing GLOBEX\n", 0, "", acme_lines + globex_lines});
}

// A POSIX record lock of `length` bytes from `start` (0: to the end and beyond, as
// lockf takes it), as programs other than this one take it, held by a child process
// for as long as the object lives.
class record_lock_in_another_process {
public:
    explicit record_lock_in_another_process(const fs::path& path, off_t start = 0, off_t length = 0)
    {
        int locked[2];
        int release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock range {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = start;
            range.l_len = length;
            const char taken = fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = ::write(locked[1], &taken, 1);
            char ignored;
            [[maybe_unused]] const ssize_t ended = ::read(release[0], &ignored, 1); // until the parent closes it
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        release_ = release[1];
        char taken = 'n';
        const bool told = child_ > 0 && ::read(locked[0], &taken, 1) == 1;
        ::close(locked[0]);
        if (!told || taken != 'y')
            throw std::runtime_error("cannot lock " + path.string() + " in a child process");
    }
    ~record_lock_in_another_process()
    {
        ::close(release_);
        if (child_ > 0)
            ::waitpid(child_, nullptr, 0);
    }
    record_lock_in_another_process(const record_lock_in_another_process&) = delete;
    record_lock_in_another_process& operator=(const record_lock_in_another_process&) = delete;

private:
    pid_t child_ = -1;
    int release_ = -1;
};

TEST_F(export_lock, a_record_lock_of_another_program_is_respected_as_a_flock_is)
{
    const record_lock_in_another_process other_program(dirs.export_file());
    test_support::check_run(dirs, {directly(dirs), cannot_create, 9});
}

// The run locks the whole file, so a lock of any bytes of it refuses the export.
TEST_F(export_lock, a_record_lock_of_a_few_bytes_refuses_the_export_too)
{
    const record_lock_in_another_process other_program(dirs.export_file(), 100, 10);
    test_support::check_run(dirs, {directly(dirs), cannot_create, 9});
}

// A device is no file of the run: it may be the console too, and be shared by runs.
TEST_F(export_lock, a_device_is_written_though_shared_and_held)
{
    fs::remove(dirs.export_file());
    fs::create_symlink("/dev/null", dirs.export_file());
    const held_lock other_run("/dev/null");
    test_support::check_run(dirs, {through_shell(dirs, "2>/dev/null"), processing_acme + "Processing GLOBEX\n", 0});
}

} // namespace

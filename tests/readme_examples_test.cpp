// The README's shell examples, taken from the README itself and run as a user pastes
// them: what they print, their status and the files they leave must be what the README
// says of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "datadir_writer.h"
#include "support/acme.h"
#include "support/datadir_bytes.h"
#include "support/end_to_end.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using test_support::acme_lines;
using test_support::master_file;
using test_support::write_file;

// The first ```sh block of the README that holds `marker`, without its fences; empty
// where there is none.
std::string readme_shell_block(std::string_view marker)
{
    const std::string readme = test_support::read_file(README_FILE);
    const std::string opening = "```sh\n";
    for (std::size_t start = readme.find(opening); start != std::string::npos; start = readme.find(opening, start)) {
        start += opening.size();
        const std::size_t end = readme.find("```", start);
        if (end == std::string::npos)
            break;
        std::string block = readme.substr(start, end - start);
        if (block.find(marker) != std::string::npos)
            return block;
        start = end + 3;
    }
    return {};
}

// `text` with every "DATA_B" replaced by `directory`.
std::string with_directory(std::string text, const std::string& directory)
{
    const std::string placeholder = "DATA_B";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + directory.size()))
        text.replace(at, placeholder.size(), directory);
    return text;
}

// The loop over several data directories, over data/a (ACME alone, which converts) and
// data/b (as the case builds it).
struct loop_case {
    const char* name;
    std::function<void(const fs::path&)> build_second;
    std::string second_log;                   // exports/b/msexport.log; "DATA_B": data/b's path
    std::optional<std::string> second_export; // exports/b/tickdump.exp; nullopt: none made
    std::string output;                       // the loop's; "DATA_B" as above
    int status;
};

void PrintTo(const loop_case& c, std::ostream* out) { *out << c.name; }

using loop_over_several_directories = test_support::end_to_end_cases<loop_case>;

TEST_P(loop_over_several_directories, names_the_failed_runs_and_ends_with_status_0_only_where_every_run_did)
{
    const loop_case& c = GetParam();
    const std::string loop = readme_shell_block("for d in data/*/");
    ASSERT_FALSE(loop.empty()) << "no loop over data/*/ in " << README_FILE;

    test_support::write_acme_directory(dirs.work / "data" / "a");
    fs::create_directories(dirs.work / "data" / "b");
    c.build_second(dirs.work / "data" / "b");
    // The loop turns each directory into its absolute path with cd and pwd.
    const std::string second = fs::canonical(dirs.work / "data" / "b").string();

    std::map<std::string, std::string> changed{{"work/exports/a/tickdump.exp", acme_lines()},
                                               {"work/exports/a/msexport.log", "Processing ACME CORPORATION\n"},
                                               {"work/exports/b/msexport.log", with_directory(c.second_log, second)}};
    if (c.second_export)
        changed["work/exports/b/tickdump.exp"] = *c.second_export;
    // msexport as the user's PATH would find it: a function the shell inherits into the
    // loop's subshells.
    test_support::check_run(dirs, {{"/bin/sh", "-c", "msexport() { \"$0\" \"$@\"; }\n" + loop, MSEXPORT_BINARY},
                                   with_directory(c.output, second),
                                   c.status,
                                   "",
                                   std::nullopt,
                                   changed});
}

INSTANTIATE_TEST_SUITE_P(
    cases, loop_over_several_directories,
    testing::Values(loop_case{"every_run_with_status_0", test_support::write_acme_directory,
                              "Processing ACME CORPORATION\n", acme_lines(), "", 0},
                    loop_case{"a_missing_price_file_names_its_log_and_keeps_status_0",
                              [](const fs::path& data) {
                                  write_file(data / "master",
                                             master_file({datadir::make_master_record(2, "GONE", "G"),
                                                          datadir::make_master_record(1, test_support::ACME_ISSUE_NAME,
                                                                                      test_support::ACME_SYMBOL)}));
                                  test_support::write_acme_files(data, 1);
                              },
                              "Processing GONE\nCannot open DATA_B/F2.DAT\nProcessing ACME CORPORATION\n",
                              "S GONE\r\nT G\r\n" + acme_lines(), "exports/b/msexport.log\n", 0},
                    loop_case{"a_run_with_status_9_is_named_and_gives_status_1", [](const fs::path&) {},
                              "Cannot open the MetaStock masterfile as DATA_B/master\n", std::nullopt,
                              "DATA_B: status 9 (see exports/b/msexport.log)\nexports/b/msexport.log\n", 1}),
    [](const testing::TestParamInfo<loop_case>& info) { return info.param.name; });

} // namespace

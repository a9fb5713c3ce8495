/*
 * Runs one end-to-end case and compares what it left on disk and on its streams with what the case
 * expects. check_run reads the files before the run, turns that reading into the expected state by
 * putting in the export and the changed files, and compares it with a second reading after the
 * run. run_root makes the directories that such a case works in.
 */
#include "support/end_to_end.h"

#include <optional>

#include "support/files.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

// The whole content of every regular file below `directory`, or of none where it is
// not one: a case may name a directory that the run should not make.
std::map<std::string, std::string> files_below(const fs::path& directory)
{
    std::error_code error;
    // With an error_code, a path that is missing or cannot be examined gives false instead of
    // throwing, and so an empty map.
    return fs::is_directory(directory, error) ? read_directory_files(directory) : std::map<std::string, std::string>{};
}

fs::file_type kind_of(const fs::path& path)
{
    // symlink_status looks at the link itself, so a link to nothing counts as a symlink and not as
    // a missing file.
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

} // namespace

run_root::run_root() : dirs_{directory_.path(), directory_ / "data", directory_ / "work"}
{
    fs::create_directories(dirs_.data);
    fs::create_directories(dirs_.work);
}

void check_run(const run_directories& dirs, const expected_run& expected)
{
    // The macro returns from check_run alone; a caller's statements after the call still run.
    if (!expected.skip_reason.empty())
        GTEST_SKIP() << expected.skip_reason;
    ASSERT_FALSE(expected.command.empty());

    // Read before the program starts: a later reading would already hold the run's own changes and
    // hide them.
    std::map<std::string, std::string> after_the_run = files_below(dirs.root);
    std::vector<std::map<std::string, std::string>> outside;
    for (const fs::path& input : expected.outside_inputs)
        outside.push_back(files_below(input));
    // Gives "work/tickdump.exp", with forward slashes on each platform, as the key of the export
    // in the map.
    const std::string export_name = dirs.export_file().lexically_relative(dirs.root).generic_string();
    const fs::file_type export_kind = kind_of(dirs.export_file());

    const std::vector<std::string> arguments(expected.command.begin() + 1, expected.command.end());
    const program_result result = run_program(expected.command.front(), arguments, dirs.work, expected.launch);

    EXPECT_TRUE(result.exited_with(expected.status)) << ending_of(result);
    EXPECT_TRUE(same_bytes(result.standard_output, expected.output)) << "standard output";
    EXPECT_TRUE(same_bytes(result.standard_error, expected.error)) << "standard error";

    if (expected.exported) {
        after_the_run[export_name] = *expected.exported;
    } else if (const fs::file_type kind = kind_of(dirs.export_file());
               kind != export_kind && kind != fs::file_type::regular) { // a regular file the comparison shows
        // A directory or a dangling link in the export's place adds no regular file to the reading
        // below the root, so the change of kind is tested here.
        ADD_FAILURE() << dirs.export_file() << " was made or replaced, though no export was expected";
    }
    for (const auto& [name, bytes] : expected.changed)
        after_the_run[name] = bytes;
    EXPECT_TRUE(same_files(files_below(dirs.root), after_the_run)) << "below " << dirs.root;
    for (std::size_t i = 0; i < outside.size(); ++i)
        EXPECT_TRUE(same_files(files_below(expected.outside_inputs[i]), outside[i]))
            << "below " << expected.outside_inputs[i];
}

} // namespace test_support

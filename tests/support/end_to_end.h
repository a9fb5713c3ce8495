// One end-to-end case of the built program: a fresh directory holding the data directory
// and the run's working directory, the run as a user starts it, and everything it must
// leave: its status, both console streams, the export and every input, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_directory.h"

namespace test_support {

// The directories of one case, made empty for it and removed after it.
struct run_directories {
    std::filesystem::path root; // holds the two below, and whatever else a case puts there
    std::filesystem::path data; // root/data, the data directory
    std::filesystem::path work; // root/work, the run's working directory

    std::filesystem::path export_file() const { return work / "tickdump.exp"; }
};

// What a run must give. Every file below the root, and below each of `outside_inputs`,
// is read before the run and must be the same afterwards, but for the export and
// `changed`.
struct expected_run {
    std::vector<std::string> command; // the program (or a shell), then its arguments
    std::string output;               // standard output, whole
    int status = 0;
    std::string error = {}; // standard error, whole
    // tickdump.exp in the working directory afterwards, read through a link; nullopt:
    // as it was before the run (absent, or an earlier export).
    std::optional<std::string> exported = std::nullopt;
    // Other files below the root the run writes, by their path relative to it.
    std::map<std::string, std::string> changed = {};
    std::vector<std::filesystem::path> outside_inputs = {}; // read by the run, not below the root
    launch_options launch = {};
    std::string skip_reason = {}; // where non-empty, the case cannot run here: skipped
};

// Runs `expected.command` in `dirs.work` and states each difference from `expected` as
// a failure of its own; contents that differ are shown around their first differing
// byte. Throws std::runtime_error where the program cannot be started.
void check_run(const run_directories& dirs, const expected_run& expected);

// The directories of a case, made on construction.
class run_root {
public:
    run_root();

    const run_directories& dirs() const { return dirs_; }

private:
    temp_directory directory_;
    run_directories dirs_;
};

// A GoogleTest fixture with fresh directories, `dirs`, for each test.
class end_to_end_test : public ::testing::Test {
protected:
    run_root root;
    const run_directories& dirs = root.dirs();
};

// The same for a table of cases of type Row.
template <typename Row>
class end_to_end_cases : public end_to_end_test, public ::testing::WithParamInterface<Row> {
};

} // namespace test_support

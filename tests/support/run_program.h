// Running a built program from a test, as a user would from a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A program that runs this long is taken to hang and is killed.
inline constexpr std::chrono::milliseconds DEFAULT_PROGRAM_TIMEOUT{60'000};

struct program_result {
    std::string standard_output;
    std::string standard_error;
    bool exited = false;    // it returned from main or called exit
    int exit_status = -1;   // its status, where it exited
    int signal = 0;         // the signal that ended it, where it did not exit
    bool timed_out = false; // killed for running past the timeout

    // True where it exited with status `status`.
    bool exited_with(int status) const { return exited && exit_status == status; }
};

// How a program is started beyond its arguments.
struct launch_options {
    std::vector<std::string> environment = {}; // "NAME=VALUE" entries set on top of the inherited ones
    bool output_reader_gone = false;           // standard output a pipe whose reading end is closed before the start
    // Standard output a TCP connection on the loopback whose reader reset it before the
    // start (closed with data unread, as a peer that took a few bytes and went): the
    // first write fails with ECONNRESET, the later ones with EPIPE.
    bool output_connection_reset = false;
    // Where set, standard output is a pipe of the least capacity the system allows (a
    // page on Linux), non-blocking as a parent that set O_NONBLOCK leaves it, and read
    // only this long after the start: a program that does not wait on a full pipe loses
    // what it writes meanwhile.
    std::optional<std::chrono::milliseconds> nonblocking_output_read_after = std::nullopt;
    // Where set, the program starts with this file-size limit in bytes (RLIMIT_FSIZE,
    // soft and hard), SIGXFSZ still at its default action.
    std::optional<unsigned long long> file_size_limit = std::nullopt;
    std::chrono::milliseconds timeout = DEFAULT_PROGRAM_TIMEOUT;
};

// Runs `binary` with `args` (argv[0] is the binary's path, the args follow) in
// `working_directory`, standard input empty, the environment inherited, and collects
// its standard output and standard error separately until it ends. A relative `binary`
// is taken from the caller's working directory, not the program's. After `timeout` it
// is killed and timed_out set. Throws std::runtime_error where it cannot be started
// (no such binary, no such working directory). The program starts as from a shell:
// only descriptors 0, 1 and 2 open, SIGPIPE and SIGXFSZ at their default action.
program_result run_program(const std::filesystem::path& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& working_directory,
                           std::chrono::milliseconds timeout = DEFAULT_PROGRAM_TIMEOUT);
program_result run_program(const std::filesystem::path& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& working_directory, const launch_options& options);

// How it ended ("exited with status 9", "ended by signal 25", "timed out and was
// killed"), and that with all it printed, for assertion messages.
std::string ending_of(const program_result& result);
std::string describe(const program_result& result);

} // namespace test_support

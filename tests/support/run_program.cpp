/*
 * Starts a program in a child process, gathers its two output streams until both close, then waits
 * for it to end, all against one deadline. Both public overloads lead to the POSIX launcher, which
 * prepares arguments, environment and pipes before the fork and learns over a third pipe whether
 * the child reached exec. A failed start becomes an exception; a run that began gives a
 * program_result, which the text helpers turn into a message. A stream ends only when the last
 * copy of its writing end is closed, so the parent drops its own copies right after the fork.
 */
#include "support/run_program.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#ifdef __linux__
#include <linux/close_range.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace test_support {

namespace {

#ifndef _WIN32

// The text of a system error, for a failure of the harness itself.
std::string error_text(int error)
{
    return std::strerror(error); // NOLINT(concurrency-mt-unsafe): programs are run from the test's thread alone
}

// A file descriptor closed on destruction.
class descriptor {
public:
    descriptor() = default;
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Takes ownership of `fd` after closing the one held before; without an argument it just
    // closes, and a second call does nothing.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends get an owner before the flags are set. dup2 does not copy close-on-exec, so the
// child's streams 0, 1 and 2 survive the exec while these originals vanish.
void make_pipe(descriptor& read_end, descriptor& write_end)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + error_text(errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    // Only the child's standard streams may stay open across exec.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// The system call is evaluated as the argument, so errno still holds its error on entry.
void check(bool done, const char* call)
{
    if (!done)
        throw std::runtime_error(std::string(call) + ": " + error_text(errno));
}

// The writing end of a TCP connection on the loopback whose other end was closed
// with a reset (a zero linger time), once the reset has reached it.
void make_reset_connection(descriptor& write_end)
{
    descriptor listener, reader;
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(listener.open(), "socket");
    // The port stays 0, so the system picks a free one; getsockname then writes it into `address`,
    // which the connect below uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener.get(), 1) == 0 &&
              ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "listen");
    // The connection completes in the listener's queue before accept is called, so one thread can
    // play both sides.
    write_end.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    check(write_end.open() && ::connect(write_end.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
          "connect");
    reader.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    check(reader.open(), "accept");
    const linger at_once{1, 0};
    check(::setsockopt(reader.get(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once) == 0, "setsockopt");
    reader.reset();
    // POLLERR and POLLHUP are reported without being asked for. Waiting for them ensures the
    // program's first write meets the reset instead of racing it.
    pollfd reset{write_end.get(), POLLOUT, 0};
    while (!(reset.revents & (POLLERR | POLLHUP)))
        check(::poll(&reset, 1, -1) >= 0 || errno == EINTR, "poll");
}

// Why the child could not exec: which step failed, and its errno.
struct start_failure {
    int step;
    int error;
};

// In the order in which the child takes the steps.
enum : int { STEP_STDIN = 1, STEP_DUP = 2, STEP_CHDIR = 3, STEP_LIMIT = 4, STEP_EXEC = 5 };

// The caller's environment with the "NAME=VALUE" entries of `extra` set.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries = extra;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited = *entry;
        // An inherited entry is left out where `extra` sets the same name: with "HOME=replaced" in
        // `extra`, "HOME=/root" is dropped. Whole names are compared, so "HOMEPAGE=x" stays.
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& set) { return name_of(set) == name_of(inherited); }))
            entries.emplace_back(inherited);
    }
    return entries;
}

// Ends the child with _exit, so that neither exit handlers nor stdio buffers copied from the test
// process run or are flushed a second time. The caller does not see the 127, since the parent
// throws once it has read the report.
[[noreturn]] void fail_in_child(int report_fd, int step)
{
    // errno is saved first, as the write may change it.
    const start_failure failure{step, errno};
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

// Waits again when a signal interrupts the call. With WNOHANG the result is 0 while the child
// still runs, and `status` then says nothing.
pid_t wait_for(pid_t pid, int& status, int options)
{
    pid_t result;
    do
        result = ::waitpid(pid, &status, options);
    while (result < 0 && errno == EINTR);
    return result;
}

program_result run_program_posix(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                 const std::filesystem::path& working_directory, const launch_options& options)
{
    // One deadline covers the start, any delay before reading, the reading and the final wait.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    // Everything the child needs is made before the fork: after it, in a process that
    // may have threads, only async-signal-safe calls are allowed.
    const std::string binary_path = std::filesystem::absolute(binary).string();
    const std::string directory = working_directory.string();
    std::vector<std::string> arguments;
    // The path is absolute because the child changes directory before the exec, where a relative
    // one would be looked up in the wrong place.
    arguments.push_back(binary_path);
    arguments.insert(arguments.end(), args.begin(), args.end());
    // The pointers refer into the strings of `arguments`, which must not change from here on; the
    // same holds for `envp` and `environment`.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environment_with(options.environment);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::optional<rlimit> file_size_limit;
    if (options.file_size_limit)
        file_size_limit =
            rlimit{static_cast<rlim_t>(*options.file_size_limit), static_cast<rlim_t>(*options.file_size_limit)};

    // Owned by the parent's scope, so an exception from a later step closes what was made so far.
    // The child leaves by exec or _exit and never runs these destructors.
    descriptor out_read, out_write, err_read, err_write, report_read, report_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);
    make_pipe(report_read, report_write);
    // Closed before the fork, so the child gets no copy that would count as a reader. The reading
    // loop below skips a closed end, and standard_output stays empty.
    if (options.output_reader_gone)
        out_read.reset();
    if (options.output_connection_reset) {
        out_read.reset();
        // The socket takes the place of the pipe's writing end, which is closed in the exchange.
        make_reset_connection(out_write);
    }
    if (options.nonblocking_output_read_after) {
#ifdef F_SETPIPE_SZ
        ::fcntl(out_write.get(), F_SETPIPE_SZ, 1); // rounded up to the least size
#endif
        // A status flag of the pipe's open description, so the program's copy has it too.
        ::fcntl(out_write.get(), F_SETFL, ::fcntl(out_write.get(), F_GETFL) | O_NONBLOCK);
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + error_text(errno));
    if (pid == 0) {
        // Reading /dev/null gives end of file at once, so a program that reads its input does not
        // wait for a terminal.
        const int null_input = ::open("/dev/null", O_RDONLY);
        if (null_input < 0)
            fail_in_child(report_write.get(), STEP_STDIN);
        if (::dup2(null_input, STDIN_FILENO) < 0 || ::dup2(out_write.get(), STDOUT_FILENO) < 0 ||
            ::dup2(err_write.get(), STDERR_FILENO) < 0)
            fail_in_child(report_write.get(), STEP_DUP);
        if (::chdir(directory.c_str()) != 0)
            fail_in_child(report_write.get(), STEP_CHDIR);
            // What the test process inherited stays out of the program, and so do the
            // signal actions a test runner may have set.
#ifdef __linux__
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
#endif
        // Each fails only for a signal that cannot be caught or does not exist.
        (void)::signal(SIGPIPE, SIG_DFL);
        (void)::signal(SIGXFSZ, SIG_DFL);
        if (file_size_limit && ::setrlimit(RLIMIT_FSIZE, &*file_size_limit) != 0)
            fail_in_child(report_write.get(), STEP_LIMIT);
        ::execve(binary_path.c_str(), argv.data(), envp.data());
        // Reached only when execve failed, as it does not return otherwise. The report pipe is
        // still open here: the descriptors were marked for closing at the exec, not closed.
        fail_in_child(report_write.get(), STEP_EXEC);
    }

    // While the parent held a writing end, the reads below would never see end of file, and the
    // report read would block for good.
    out_write.reset();
    err_write.reset();
    report_write.reset();

    // The report pipe closes at a successful exec; a failure comes through it first.
    start_failure failure{};
    ssize_t got;
    do
        got = ::read(report_read.get(), &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    // A complete report means the start failed; 0 bytes mean the exec closed the pipe. The report
    // is far smaller than what a pipe writes in one piece, so it does not arrive in parts.
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        // The child is collected before the throw, so that no zombie is left behind.
        wait_for(pid, status, 0);
        const char* step = failure.step == STEP_CHDIR   ? "cannot enter "
                           : failure.step == STEP_EXEC  ? "cannot run "
                           : failure.step == STEP_LIMIT ? "cannot limit the file size of "
                                                        : "cannot set up the streams of ";
        const std::string subject = failure.step == STEP_CHDIR ? directory : binary_path;
        throw std::runtime_error(step + subject + ": " + error_text(failure.error));
    }

    if (options.nonblocking_output_read_after)
        std::this_thread::sleep_for(*options.nonblocking_output_read_after);

    program_result result;
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.standard_output, &result.standard_error};
    descriptor* ends[2] = {&out_read, &err_read};
    char buffer[65536];

    const auto milliseconds_left = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero means the time is up, also with less than a millisecond left. The cap keeps the
        // value within poll's int: with an hour left, poll waits 1,000,000 ms, returns 0 and the
        // loop asks again.
        return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000));
    };

    // Both streams are read in turn as data comes. Reading one to its end first could lock up,
    // with the program blocked on the other's full pipe.
    while (out_read.open() || err_read.open()) {
        const int left = milliseconds_left();
        // What was read so far stays in the result.
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i)
            fds[i].fd = ends[i]->get(); // negative once closed: poll skips it
        const int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + error_text(errno));
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // At most one read for each ready stream per round, so it does not block. After the
            // writer has closed, the remaining data comes first and then 0, which closes this end.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                ends[i]->reset();
        }
    }

    // Both streams are closed; the program may still be running.
    int status = 0;
    // waitpid takes no timeout, so the child is asked every 5 ms until the deadline.
    while (!result.timed_out) {
        const pid_t done = wait_for(pid, status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            throw std::runtime_error(std::string("waitpid: ") + error_text(errno));
        if (milliseconds_left() == 0)
            result.timed_out = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child has not been collected yet on this path, so its pid cannot belong to another
    // process. SIGKILL cannot be caught, so the wait that follows ends.
    if (result.timed_out) {
        ::kill(pid, SIGKILL);
        wait_for(pid, status, 0);
    }

    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

#endif

} // namespace

program_result run_program(const std::filesystem::path& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& working_directory, std::chrono::milliseconds timeout)
{
    launch_options options;
    options.timeout = timeout;
    return run_program(binary, args, working_directory, options);
}

program_result run_program(const std::filesystem::path& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& working_directory, const launch_options& options)
{
#ifndef _WIN32
    return run_program_posix(binary, args, working_directory, options);
#else
    // A CreateProcess variant belongs here, next to the POSIX one.
    (void)binary, (void)args, (void)working_directory, (void)options;
    throw std::runtime_error("run_program: not available on this platform yet");
#endif
}

std::string ending_of(const program_result& result)
{
    // Tested first, because a program killed at the deadline also carries signal 9.
    if (result.timed_out)
        return "timed out and was killed";
    if (result.exited)
        return "exited with status " + std::to_string(result.exit_status);
    return "ended by signal " + std::to_string(result.signal);
}

std::string describe(const program_result& result)
{
    std::string text = ending_of(result);
    text += "\n--- standard output ---\n" + result.standard_output;
    text += "\n--- standard error ---\n" + result.standard_error;
    return text;
}

} // namespace test_support

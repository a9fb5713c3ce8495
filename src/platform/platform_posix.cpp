// POSIX systems: names are bytes, letter case counts, and directories can be listed.
#include "platform/platform.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>

// Files past 2 GiB open and their sizes are right only with 64-bit offsets, which
// the build asks for where the C library's default is 32 bits.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets needed (_FILE_OFFSET_BITS=64)");

namespace platform {

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Failures no file is to blame for: every later open of the run would meet them too.
bool lacks_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Where the system cannot tell, `error` gets its errno.
bool no_such_entry(const std::string& path, int& error)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0)
        return false;
    if (errno == ENOENT || errno == ENOTDIR)
        return true;
    error = errno;
    return false;
}

struct directory_closer {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// FNV-1a over the name with ASCII letters in lower case: names equal ignoring case
// hash alike.
std::uint64_t lower_case_hash(std::string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(ascii_lower(c));
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::FILE* with_buffering(std::FILE* file, buffering how)
{
    // Right after the open, before any I/O, as C requires.
    if (file != nullptr && how == buffering::none)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::FILE* open_for_reading(const std::string& path, buffering how)
{
    std::FILE* file = with_buffering(std::fopen(path.c_str(), "rb"), how);
    // Block readers go from the start to the end: told so, the system reads further
    // ahead of them from the disk. Only a hint; its failure (or absence, as on macOS)
    // changes nothing.
#ifdef POSIX_FADV_SEQUENTIAL
    if (file != nullptr && how == buffering::none)
        ::posix_fadvise(::fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return file;
}

// The same path with its last component in the letter case found in its directory.
std::optional<std::string> path_in_another_case(const std::string& path, directory_names& names, int& error)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::optional<std::string> found =
        names.find_ignoring_case(directory, std::string_view(path).substr(slash + 1), error);
    if (!found)
        return std::nullopt;
    return path.substr(0, slash + 1) + *found;
}

// Opens the null device as `descriptor`, which is closed, as are none below it.
bool open_null_device_as(int descriptor)
{
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened == descriptor)
        return true;
    if (opened < 0)
        return false;
    const bool moved = ::dup2(opened, descriptor) == descriptor;
    ::close(opened);
    return moved;
}

} // namespace

bool start_process()
{
    // In order from 0: an open takes the lowest free descriptor.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF && !open_null_device_as(descriptor))
            return false;
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

const char* first_argument(int argc, char** argv)
{
    return argc > 1 ? argv[1] : nullptr;
}

std::string path_in_directory(const std::string& directory, std::string_view name)
{
    return join_path(directory, name, joining_rules{});
}

std::optional<std::string> directory_names::find_ignoring_case(const std::string& directory, std::string_view name,
                                                                int& error)
{
    auto listed = std::find_if(listings_.begin(), listings_.end(),
                               [&](const listing& l) { return l.directory == directory; });
    if (listed == listings_.end()) {
        // A listing that fails is not kept: the next name looked for tries again.
        std::optional<listing> made = list_directory(directory, error);
        if (!made)
            return std::nullopt;
        listings_.push_back(std::move(*made));
        listed = listings_.end() - 1;
    }
    const auto by_hash = [](const std::pair<std::uint64_t, std::size_t>& a,
                            const std::pair<std::uint64_t, std::size_t>& b) { return a.first < b.first; };
    const auto [first, last] = std::equal_range(listed->by_hash.begin(), listed->by_hash.end(),
                                                std::pair<std::uint64_t, std::size_t>{lower_case_hash(name), 0}, by_hash);
    // The first in byte order, so that the choice does not depend on the order the
    // system lists the entries in.
    std::optional<std::string_view> best;
    for (auto it = first; it != last; ++it) {
        const std::string_view candidate(listed->names.c_str() + it->second);
        if (equal_ignoring_ascii_case(candidate, name) && (!best || candidate < *best))
            best = candidate;
    }
    if (!best)
        return std::nullopt;
    return std::string(*best);
}

// Read straight from the system: std::filesystem would make a path of every entry, and
// its directory iterator ends the process where it runs out of memory. A listing that
// fails partway gives nothing (its errno in `error`): the first match in byte order may
// be among the entries it did not give.
std::optional<directory_names::listing> directory_names::list_directory(const std::string& directory, int& error)
{
    const std::unique_ptr<DIR, directory_closer> stream(::opendir(directory.c_str()));
    if (!stream) {
        error = errno;
        return std::nullopt;
    }
    listing listed{directory, {}, {}};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr)
            break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        listed.by_hash.emplace_back(lower_case_hash(name), listed.names.size());
        listed.names += name;
        listed.names += '\0';
    }
    if (errno != 0) {
        error = errno;
        return std::nullopt;
    }
    std::sort(listed.by_hash.begin(), listed.by_hash.end());
    return listed;
}

std::FILE* open_data_file(const std::string& path, buffering how, directory_names& names, open_failure& failure)
{
    failure = open_failure::none;
    if (std::FILE* file = open_for_reading(path, how))
        return file;
    int error = errno;
    // Without a descriptor or memory the other letter case could not be tried either.
    if (!lacks_resources(error) && no_such_entry(path, error)) {
        if (const std::optional<std::string> other = path_in_another_case(path, names, error)) {
            if (std::FILE* file = open_for_reading(*other, how))
                return file;
            error = errno;
        }
    }
    failure = lacks_resources(error) ? open_failure::lack_of_resources : open_failure::unavailable;
    return nullptr;
}

std::FILE* open_data_file(const std::string& path, buffering how, open_failure& failure)
{
    directory_names names;
    return open_data_file(path, how, names, failure);
}

std::FILE* open_export_file(const char* name)
{
    const int descriptor = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    return with_buffering(file, buffering::none);
}

bool truncate_export_file(std::FILE* file)
{
    const int descriptor = ::fileno(file);
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode) || status.st_size == 0)
        return true;
    return ::ftruncate(descriptor, 0) == 0;
}

lock_result lock_export_file(std::FILE* file)
{
    // flock, not fcntl: an fcntl lock would be dropped by closing any other descriptor
    // of the same file in this process, and the run opens its inputs by name.
    if (::flock(::fileno(file), LOCK_EX | LOCK_NB) == 0)
        return lock_result::locked;
    return errno == EWOULDBLOCK ? lock_result::taken : lock_result::unsupported;
}

std::optional<file_identity> identity_of(std::FILE* file)
{
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0)
        return std::nullopt;
    return file_identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                         S_ISREG(status.st_mode)};
}

unsigned usable_processors()
{
    // The affinity where the system keeps one as glibc does (cpu_set_t, CPU_COUNT).
#ifdef CPU_COUNT
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void keep_off_callers_processor([[maybe_unused]] std::thread& thread)
{
#ifdef __linux__
    const int here = ::sched_getcpu();
    cpu_set_t allowed;
    if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(here, &allowed) ||
        CPU_COUNT(&allowed) < 2)
        return;
    CPU_CLR(here, &allowed);
    // A failure only leaves the placement to the system, as before.
    ::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
#endif
}

void write_console(std::FILE* console, std::string_view text)
{
    // An empty view may hold a null pointer, which fwrite must never get, even for 0 bytes.
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), console);
}

} // namespace platform

// POSIX systems: names are bytes, letter case counts, and directories can be listed.
#include "platform/platform.h"
#include "platform/path_joining.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Files past 2 GiB open and their sizes are right only with 64-bit offsets, which
// the build asks for where the C library's default is 32 bits.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets needed (_FILE_OFFSET_BITS=64)");

namespace platform {

namespace {

// ---- what an errno means ------------------------------------------------------------

// The one table of this system's errors. Failures no file is to blame for: every later
// call would meet them too; a path too long for the system is the caller's own limit
// as well (the file may be there). No entry: none at all (ENOENT; ENOTDIR, a directory
// on the way that is a file; ELOOP, links that lead nowhere). EACCES and EPERM: there,
// but not for this user. A lock another holds. A reader that is gone. Anything else
// (EIO, ESTALE on NFS, ENXIO, ENOSPC, EFBIG, ...) met a file that is there and failed.
status status_of(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENAMETOOLONG:
        return {outcome::lacks_resources, error};
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return {outcome::not_there, error};
    case EACCES:
    case EPERM:
        return {outcome::not_permitted, error};
    case EPIPE:
    case ECONNRESET:
        return {outcome::end, error};
    default:
        return {outcome::io_error, error};
    }
}

status last_error() { return status_of(errno); }

status failed_unless(bool done) { return done ? OK : last_error(); }

int descriptor_of(native_handle handle) { return static_cast<int>(handle); }

// ---- names in a directory -----------------------------------------------------------

// A name as the system is given it: relative to the held directory, or the whole path
// relative to the working directory where none is held.
struct located_name {
    int directory;
    std::string whole_path; // empty where relative to a held directory
    const char* name;
};

located_name locate(const directory& in, std::string_view name)
{
    located_name located{in.held == NO_HANDLE ? AT_FDCWD : descriptor_of(in.held), {}, nullptr};
    located.whole_path = in.held == NO_HANDLE ? path_in_directory(in.path, name) : std::string(name);
    located.name = located.whole_path.c_str();
    return located;
}

// Only names are looked up in the held directory: O_PATH (or O_SEARCH) needs no
// permission to read the directory, as the whole paths it stands for do not. Where
// neither is known the directory is opened for reading, and where it refuses, nothing
// is held.
int open_for_lookups(const char* directory)
{
#if defined(O_PATH)
    constexpr int LOOKUPS_ONLY = O_PATH;
#elif defined(O_SEARCH)
    constexpr int LOOKUPS_ONLY = O_SEARCH;
#else
    constexpr int LOOKUPS_ONLY = O_RDONLY;
#endif
    return ::open(directory, LOOKUPS_ONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory opened for listing: through the held one where there is one (its path
// may be too long to open), else by its path.
DIR* open_listing(const directory& in)
{
    if (in.held == NO_HANDLE)
        return ::opendir(path_in_directory(in.path, ".").c_str());
    const int descriptor = ::openat(descriptor_of(in.held), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return stream;
}

struct directory_closer {
    void operator()(DIR* listed) const { ::closedir(listed); }
};

// ---- identities ---------------------------------------------------------------------

#ifdef __APPLE__
#define MSEXPORT_MODIFIED st_mtimespec
#define MSEXPORT_CHANGED st_ctimespec
#else
#define MSEXPORT_MODIFIED st_mtim
#define MSEXPORT_CHANGED st_ctim
#endif

std::int64_t nanoseconds_of(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

file_identity identity_from(const struct stat& status)
{
    file_identity identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                           S_ISREG(status.st_mode)};
    if (identity.regular_file) {
        identity.times_told = true;
        identity.size = static_cast<std::uint64_t>(status.st_size);
        identity.modified_ns = nanoseconds_of(status.MSEXPORT_MODIFIED);
        identity.changed_ns = nanoseconds_of(status.MSEXPORT_CHANGED);
    }
    return identity;
}

status identity_at(int directory, const char* name, int flags, file_identity& found)
{
    struct stat status;
    if (::fstatat(directory, name, &status, flags) != 0)
        return last_error();
    found = identity_from(status);
    return OK;
}

// ---- the process --------------------------------------------------------------------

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

// Where a touch of the stack beyond what the system lets it grow to returns to.
sigjmp_buf stack_fault_return;

extern "C" void return_from_stack_fault(int) { siglongjmp(stack_fault_return, 1); }

// Touches `bytes` of stack below this frame, a byte a kilobyte from the top down, as
// the stack grows (a touch further down would land beyond the guard the system keeps
// below a stack, not in it).
[[gnu::noinline]] void touch_stack(std::size_t bytes)
{
    constexpr std::size_t STEP = 1024;
    volatile unsigned char* const lowest = static_cast<volatile unsigned char*>(__builtin_alloca(bytes));
    for (std::size_t left = bytes; left > 0; left -= std::min(left, STEP))
        lowest[left - 1] = 0;
    lowest[0] = 0;
}

// Takes duplicates of `descriptor` one after another, up to `wanted`, and gives them
// back: how many the system gave, or `wanted` where it refused one for a reason other
// than a limit on descriptors.
unsigned duplicates_to_be_had(int descriptor, unsigned wanted)
{
    if (wanted == 0)
        return 0;
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0)
        return errno == EMFILE || errno == ENFILE ? 0 : wanted;
    const unsigned had = 1 + duplicates_to_be_had(descriptor, wanted - 1);
    ::close(duplicate);
    return had;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread's handle held in an integer");

pthread_t native_of(const thread& started)
{
    pthread_t native;
    std::memcpy(&native, &started.native, sizeof native);
    return native;
}

void* run_thread(void* started)
{
    const thread& self = *static_cast<const thread*>(started);
    self.run(self.argument);
    return nullptr;
}

int descriptor_of(standard_stream stream) { return stream == standard_stream::output ? STDOUT_FILENO : STDERR_FILENO; }

// Writes all of `bytes` to `descriptor`: cut short or interrupted, resumed; a full
// non-blocking pipe is waited on until its reader takes more. `written`: how many did.
status write_whole(int descriptor, const char* bytes, std::size_t size, std::size_t& written)
{
    written = 0;
    while (written < size) {
        const ssize_t moved = ::write(descriptor, bytes + written, size - written);
        if (moved > 0) {
            written += static_cast<std::size_t>(moved);
        } else if (moved < 0 && errno == EINTR) {
            continue;
        } else if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{descriptor, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return last_error();
        } else {
            // A reader that quit shows as EPIPE, or as ECONNRESET where a TCP peer closed
            // with bytes unread: the first write after it reports the reset.
            return moved < 0 ? last_error() : status{outcome::io_error, 0};
        }
    }
    return OK;
}

// ---- the system ---------------------------------------------------------------------

class posix_system final : public system {
public:
    void* obtain(std::size_t bytes) noexcept override { return std::malloc(bytes); }

    status reserve_stack(std::size_t bytes) noexcept override
    {
        // The fault is taken on a stack of its own: the thread's own has no room left then.
        alignas(std::max_align_t) static unsigned char fault_stack[32 * 1024];
        stack_t own{};
        own.ss_sp = fault_stack;
        own.ss_size = sizeof fault_stack;
        stack_t previous_stack{};
        if (::sigaltstack(&own, &previous_stack) != 0)
            return OK; // not told, the run goes on as it would have without the touch
        struct sigaction on_fault {};
        on_fault.sa_handler = return_from_stack_fault;
        on_fault.sa_flags = SA_ONSTACK;
        sigemptyset(&on_fault.sa_mask);
        struct sigaction previous_segv {};
        struct sigaction previous_bus {};
        ::sigaction(SIGSEGV, &on_fault, &previous_segv);
        ::sigaction(SIGBUS, &on_fault, &previous_bus);
        const bool reached = sigsetjmp(stack_fault_return, 1) == 0;
        if (reached)
            touch_stack(bytes);
        ::sigaction(SIGSEGV, &previous_segv, nullptr);
        ::sigaction(SIGBUS, &previous_bus, nullptr);
        ::sigaltstack(&previous_stack, nullptr);
        return reached ? OK : status{outcome::lacks_resources, ENOMEM};
    }

    unsigned spare_descriptors(unsigned wanted) noexcept override
    {
        // Standard input is open (start_process made sure); a duplicate takes a
        // descriptor as an open does.
        return duplicates_to_be_had(STDIN_FILENO, wanted);
    }

    unsigned usable_processors() noexcept override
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

    status start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes) noexcept override
    {
        started.run = run;
        started.argument = argument;
        pthread_attr_t attributes;
        if (const int error = ::pthread_attr_init(&attributes); error != 0)
            return {outcome::lacks_resources, error};
        const long least = ::sysconf(_SC_THREAD_STACK_MIN);
        if (least > 0 && stack_bytes < static_cast<std::size_t>(least))
            stack_bytes = static_cast<std::size_t>(least);
        pthread_t native;
        int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
        if (error == 0)
            error = ::pthread_create(&native, &attributes, run_thread, &started);
        ::pthread_attr_destroy(&attributes);
        if (error != 0)
            return {outcome::lacks_resources, error};
        started.native = 0;
        std::memcpy(&started.native, &native, sizeof native);
        return OK;
    }

    void join_thread(thread& started) noexcept override { ::pthread_join(native_of(started), nullptr); }

    void keep_off_callers_processor([[maybe_unused]] const thread& started) noexcept override
    {
#ifdef __linux__
        const int here = ::sched_getcpu();
        cpu_set_t allowed;
        if (here < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(here, &allowed) ||
            CPU_COUNT(&allowed) < 2)
            return;
        CPU_CLR(here, &allowed);
        // A failure only leaves the placement to the system, as before.
        ::pthread_setaffinity_np(native_of(started), sizeof allowed, &allowed);
#endif
    }

    status open_directory(const std::string& path, native_handle& held) noexcept override
    {
        const int descriptor = open_for_lookups(path.c_str());
        if (descriptor < 0)
            return last_error();
        held = descriptor;
        return OK;
    }

    // Read straight from the system: std::filesystem would make a path of every entry,
    // and its directory iterator ends the process where it runs out of memory.
    status list(const directory& in, std::string& names) noexcept override
    {
        try {
            const std::unique_ptr<DIR, directory_closer> listed(open_listing(in));
            if (!listed)
                return last_error();
            std::string listing;
            for (;;) {
                errno = 0;
                // readdir is safe where no other thread reads the same stream, as here.
                const dirent* entry = ::readdir(listed.get()); // NOLINT(concurrency-mt-unsafe)
                if (entry == nullptr)
                    break;
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                listing += name;
                listing += '\0';
            }
            if (errno != 0)
                return last_error();
            names = std::move(listing);
            return OK;
        } catch (const std::bad_alloc&) {
            return {outcome::lacks_resources, ENOMEM};
        }
    }

    status has_entry(const directory& in, std::string_view name) noexcept override
    {
        return at_name(in, name, [](const located_name& located) {
            struct stat status;
            return failed_unless(::fstatat(located.directory, located.name, &status, AT_SYMLINK_NOFOLLOW) == 0);
        });
    }

    status look_up(const directory& in, std::string_view name, file_identity& found) noexcept override
    {
        return at_name(in, name, [&](const located_name& located) {
            return identity_at(located.directory, located.name, 0, found);
        });
    }

    status open_to_read(const directory& in, std::string_view name, reading how,
                        native_handle& opened) noexcept override
    {
        return at_name(in, name, [&](const located_name& located) {
            // Named for a hint only: not waiting, should a pipe have taken a regular
            // file's place.
            const int flags = O_RDONLY | O_CLOEXEC | (how == reading::for_a_hint ? O_NONBLOCK : 0);
            const int descriptor = ::openat(located.directory, located.name, flags);
            if (descriptor < 0)
                return last_error();
                // Read from the start to the end: told so, the system reads further ahead
                // from the disk. Only a hint; its failure (or absence, as on macOS) changes
                // nothing.
#ifdef POSIX_FADV_SEQUENTIAL
            if (how == reading::in_sequence)
                ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
            opened = descriptor;
            return OK;
        });
    }

    status look_up_name(const std::string& name, file_identity& found) noexcept override
    {
        return identity_at(AT_FDCWD, name.c_str(), 0, found);
    }

    status open_to_write(const std::string& name, native_handle& opened) noexcept override
    {
        const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0)
            return last_error();
        opened = descriptor;
        return OK;
    }

    status dangling_link_target(const std::string& name, std::optional<std::string>& target) noexcept override
    {
        target.reset();
        try {
            struct stat status;
            if (::stat(name.c_str(), &status) == 0 || errno != ENOENT)
                return OK;
            std::string link = name;
            // As many links as the system follows in one path.
            for (int followed = 0; followed < 40; ++followed) {
                if (::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
                    if (followed > 0)
                        target = std::move(link);
                    return OK;
                }
                std::string read(static_cast<std::size_t>(status.st_size) + 1, '\0');
                const ssize_t length = ::readlink(link.c_str(), read.data(), read.size());
                if (length < 0 || static_cast<std::size_t>(length) >= read.size())
                    return OK; // changed meanwhile, or unreadable
                read.resize(static_cast<std::size_t>(length));
                // A relative target is taken from the link's own directory.
                const std::size_t slash = link.find_last_of('/');
                if (read.starts_with('/') || slash == std::string::npos)
                    link = std::move(read);
                else
                    link.replace(slash + 1, std::string::npos, read);
            }
            return OK;
        } catch (const std::bad_alloc&) {
            return {outcome::lacks_resources, ENOMEM};
        }
    }

    status read(native_handle file, std::span<unsigned char> into, std::size_t& got) noexcept override
    {
        for (;;) {
            const ssize_t moved = ::read(descriptor_of(file), into.data(), into.size());
            if (moved > 0) {
                got = static_cast<std::size_t>(moved);
                return OK;
            }
            if (moved == 0) {
                got = 0;
                return {outcome::end, 0};
            }
            if (errno != EINTR) {
                // A read that fails is never the end of the file, whatever the error.
                const status failed = last_error();
                return failed.kind == outcome::end ? status{outcome::io_error, failed.error} : failed;
            }
        }
    }

    status write(native_handle file, std::span<const unsigned char> bytes, std::size_t& written) noexcept override
    {
        return write_whole(descriptor_of(file), reinterpret_cast<const char*>(bytes.data()), bytes.size(), written);
    }

    status close(native_handle file) noexcept override { return failed_unless(::close(descriptor_of(file)) == 0); }

    status identity_of(native_handle file, file_identity& found) noexcept override
    {
        struct stat status;
        if (::fstat(descriptor_of(file), &status) != 0)
            return last_error();
        found = identity_from(status);
        return OK;
    }

    status lock(native_handle file) noexcept override
    {
        const int descriptor = descriptor_of(file);
        const bool flocked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        if (!flocked && errno == EWOULDBLOCK)
            return {outcome::held_by_another, errno};
        // Programs that use lockf or fcntl never see a flock, nor a flock theirs. A
        // process-owned fcntl lock would be dropped by closing any other descriptor of
        // the file in this process, and the run opens its inputs by name: an open file
        // description's lock is not, where the system has one.
        struct flock whole_file {};
        whole_file.l_type = F_WRLCK;
        whole_file.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
        const int command = F_OFD_SETLK;
#else
        const int command = F_SETLK;
#endif
        if (::fcntl(descriptor, command, &whole_file) == 0)
            return OK;
        if (errno == EAGAIN || errno == EACCES)
            return {outcome::held_by_another, errno}; // closing the file releases the flock
        return flocked ? OK : status{outcome::refused, errno};
    }

    status truncate(native_handle file, std::uint64_t length) noexcept override
    {
        // ext4 and XFS let the blocks past the end go even where the size does not change.
        return failed_unless(::ftruncate(descriptor_of(file), static_cast<off_t>(length)) == 0);
    }

    status give_blocks_ahead([[maybe_unused]] native_handle file, [[maybe_unused]] std::uint64_t offset,
                             [[maybe_unused]] std::uint64_t bytes) noexcept override
    {
#ifdef FALLOC_FL_KEEP_SIZE
        if (::fallocate(descriptor_of(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(bytes)) == 0)
            return OK;
        return {outcome::refused, errno};
#else
        return {outcome::refused, 0}; // no way here that writes no zeros
#endif
    }

    status starts_in_page_cache([[maybe_unused]] native_handle file, [[maybe_unused]] bool& cached) noexcept override
    {
#ifdef RWF_NOWAIT
        char first;
        iovec into{&first, 1};
        cached = ::preadv2(descriptor_of(file), &into, 1, 0, RWF_NOWAIT) >= 0;
        return OK;
#else
        return {outcome::refused, 0};
#endif
    }

    status hint_read_soon([[maybe_unused]] native_handle file, [[maybe_unused]] std::uint64_t bytes) noexcept override
    {
#ifdef POSIX_FADV_WILLNEED
        const int error = ::posix_fadvise(descriptor_of(file), 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
        return error == 0 ? OK : status{outcome::refused, error};
#else
        return {outcome::refused, 0};
#endif
    }

    // Past the C library's stream, straight to the descriptor: a buffer flushed into a
    // full non-blocking pipe drops what the pipe refuses.
    status write_standard(standard_stream stream, std::string_view text) noexcept override
    {
        std::size_t written = 0;
        return write_whole(descriptor_of(stream), text.data(), text.size(), written);
    }

    status identity_of_standard(standard_stream stream, file_identity& found) noexcept override
    {
        return identity_of(descriptor_of(stream), found);
    }

private:
    // `attempt` for the name as located in the directory; a whole path that cannot be
    // allocated lacks resources.
    template <class Attempt>
    static status at_name(const directory& in, std::string_view name, Attempt attempt) noexcept
    {
        try {
            return attempt(locate(in, name));
        } catch (const std::bad_alloc&) {
            return {outcome::lacks_resources, ENOMEM};
        }
    }
};

} // namespace

system& native_system() noexcept
{
    static posix_system the_system;
    return the_system;
}

bool start_process()
{
    // In order from 0: an open takes the lowest free descriptor.
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF && !open_null_device_as(descriptor))
            return false;
    // Each fails only for a signal that cannot be ignored or does not exist.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

const char* first_argument(int argc, char** argv) { return argc > 1 ? argv[1] : nullptr; }

std::string path_in_directory(const std::string& directory, std::string_view name)
{
    return join_path(directory, name, joining_rules{});
}

} // namespace platform

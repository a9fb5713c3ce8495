// POSIX systems: names are bytes, letter case counts, and directories can be listed.
#include "platform/platform.h"
#include "platform/directory_state.h"
#include "platform/path_joining.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

// Files past 2 GiB open and their sizes are right only with 64-bit offsets, which
// the build asks for where the C library's default is 32 bits.
static_assert(sizeof(off_t) >= 8, "64-bit file offsets needed (_FILE_OFFSET_BITS=64)");

namespace platform {

namespace {

// Failures no file is to blame for: every later open of the run would meet them too.
// A path too long for the system is the run's own limit as well: the file may be there.
bool lacks_resources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENAMETOOLONG;
}

// The errors of an open that say there is no readable file of that name: none at all
// (ENOENT; ENOTDIR, a directory on the way that is a file; ELOOP, links that lead
// nowhere), or one the user may not read (EACCES, EPERM). Any other failure (EIO,
// ESTALE on NFS, ENXIO, ...) met a file that is there, and its data is lost.
bool never_readable(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES || error == EPERM;
}

open_failure failure_of(int error)
{
    return lacks_resources(error)   ? open_failure::lack_of_resources
           : never_readable(error) ? open_failure::unavailable
                                   : open_failure::failed;
}

} // namespace

directory_state::~directory_state()
{
    if (held_descriptor >= 0)
        ::close(held_descriptor);
}

namespace {

// Only names are looked up in the held directory: O_PATH (or O_SEARCH) needs no
// permission to read the directory, as the whole paths it stands for do not. Where
// neither is known, or the directory refuses it, nothing is held and the whole paths
// are used, so that whatever opened before still does.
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

// The descriptor of `directory` where `names` holds it open, else -1; the first
// directory asked for is opened and held.
int held_descriptor_of(directory_names& names, std::string_view directory)
{
    directory_state& state = state_of(names);
    if (!state.held) {
        state.held_path = directory;
        state.held = true;
        state.held_descriptor = open_for_lookups(state.held_path.c_str());
    }
    return state.held_path == directory ? state.held_descriptor : -1;
}

// A path as the system is given it: its last name relative to the directory `names`
// holds, where it is in that one, else the whole path relative to the working
// directory. Points into `path`, which must outlive it.
struct located_path {
    int directory;
    const char* name;
};

located_path locate(const std::string& path, directory_names& names)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < path.size()) {
        const int held = held_descriptor_of(names, std::string_view(path).substr(0, slash));
        if (held >= 0)
            return {held, path.c_str() + slash + 1};
    }
    return {AT_FDCWD, path.c_str()};
}

// Where the system cannot tell, `error` gets its errno.
bool no_such_entry(const located_path& path, int& error)
{
    struct stat status;
    if (::fstatat(path.directory, path.name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    if (errno == ENOENT || errno == ENOTDIR)
        return true;
    error = errno;
    return false;
}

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

// The identity of what `path` names, following symbolic links as an open does; where
// there is none, `error` gets the errno.
std::optional<file_identity> identity_of_path(const located_path& path, int& error)
{
    struct stat status;
    if (::fstatat(path.directory, path.name, &status, 0) != 0) {
        error = errno;
        return std::nullopt;
    }
    return identity_from(status);
}

// Whether the first byte of a file is in the page cache already, asked without waiting
// for the disk: a file read or written lately is there as a whole, as a rule, and the
// hint would only make the system walk its cached pages. False where it cannot be told.
[[maybe_unused]] bool starts_in_page_cache([[maybe_unused]] int descriptor)
{
#ifdef RWF_NOWAIT
    char first;
    iovec into{&first, 1};
    return ::preadv2(descriptor, &into, 1, 0, RWF_NOWAIT) >= 0;
#else
    return false;
#endif
}

struct directory_closer {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::FILE* with_buffering(std::FILE* file, buffering how)
{
    // Right after the open, before any I/O, as C requires.
    if (file != nullptr && how == buffering::none)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::FILE* open_for_reading(const located_path& path, buffering how)
{
    const int descriptor = ::openat(path.directory, path.name, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = with_buffering(::fdopen(descriptor, "rb"), how);
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return nullptr;
    }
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
        find_ignoring_case(names, directory, std::string_view(path).substr(slash + 1), error);
    if (!found)
        return std::nullopt;
    return path.substr(0, slash + 1) + *found;
}

// What `attempt` gives for `path`, or, where no entry of that name exists at all, for
// the entry of its directory whose name differs only in ASCII letter case. `attempt`
// takes a path and an error number to set where it fails, and gives something that is
// false then; `error` holds the last failure's errno.
template <class Attempt>
auto in_either_letter_case(const std::string& path, directory_names& names, int& error, Attempt attempt)
{
    const located_path located = locate(path, names);
    auto result = attempt(located, error);
    // Without a descriptor or memory the other letter case could not be tried either.
    if (result || lacks_resources(error) || !no_such_entry(located, error))
        return result;
    if (const std::optional<std::string> other = path_in_another_case(path, names, error))
        result = attempt(locate(*other, names), error);
    return result;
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

// Where a touch of the stack beyond what the system lets it grow to returns to.
sigjmp_buf stack_fault_return;

extern "C" void return_from_stack_fault(int)
{
    siglongjmp(stack_fault_return, 1);
}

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

} // namespace

unsigned spare_descriptors(unsigned wanted)
{
    // Standard input is open (start_process made sure); a duplicate takes a descriptor
    // as an open does.
    return duplicates_to_be_had(STDIN_FILENO, wanted);
}

bool reserve_stack(std::size_t bytes)
{
    // The fault is taken on a stack of its own: the thread's own has no room left then.
    alignas(std::max_align_t) static unsigned char fault_stack[32 * 1024];
    stack_t own{};
    own.ss_sp = fault_stack;
    own.ss_size = sizeof fault_stack;
    stack_t previous_stack{};
    if (::sigaltstack(&own, &previous_stack) != 0)
        return true; // not told, the run goes on as it would have without the touch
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
    return reached;
}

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

namespace {

// The directory `directory` opened for listing: through the one `state` holds where it
// is that one (its path may be too long to open), else by its path.
DIR* open_listing(const directory_state& state, const std::string& directory)
{
    const int held = state.held && state.held_path == directory ? state.held_descriptor : -1;
    if (held < 0)
        return ::opendir(directory.c_str());
    const int descriptor = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

} // namespace

// Read straight from the system: std::filesystem would make a path of every entry, and
// its directory iterator ends the process where it runs out of memory. A listing that
// fails partway gives nothing (its errno in `error`): the first match in byte order may
// be among the entries it did not give.
std::optional<directory_listing> list_directory(directory_state& state, const std::string& directory, int& error)
{
    const std::unique_ptr<DIR, directory_closer> stream(open_listing(state, directory));
    if (!stream) {
        error = errno;
        return std::nullopt;
    }
    directory_listing listed{directory, {}, {}};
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
    int error = 0;
    std::FILE* file = in_either_letter_case(path, names, error, [how](const located_path& name, int& failed_with) {
        std::FILE* opened = open_for_reading(name, how);
        if (opened == nullptr)
            failed_with = errno;
        return opened;
    });
    failure = file != nullptr ? open_failure::none : failure_of(error);
    return file;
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

bool give_blocks_ahead([[maybe_unused]] std::FILE* file, [[maybe_unused]] std::uint64_t offset,
                       [[maybe_unused]] std::uint64_t bytes)
{
#ifdef FALLOC_FL_KEEP_SIZE
    return ::fallocate(::fileno(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes)) ==
           0;
#else
    return false; // no way here that writes no zeros
#endif
}

bool trim_blocks_past(std::FILE* file, std::uint64_t length)
{
    // ext4 and XFS let the blocks past the end go even where the size does not change.
    return ::ftruncate(::fileno(file), static_cast<off_t>(length)) == 0;
}

lock_result lock_export_file(std::FILE* file)
{
    const int descriptor = ::fileno(file);
    const bool flocked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (!flocked && errno == EWOULDBLOCK)
        return lock_result::taken;
    // Programs that use lockf or fcntl never see a flock, nor a flock theirs. A
    // process-owned fcntl lock would be dropped by closing any other descriptor of the
    // file in this process, and the run opens its inputs by name: an open file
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
        return lock_result::locked;
    if (errno == EAGAIN || errno == EACCES)
        return lock_result::taken; // closing the file releases the flock
    return flocked ? lock_result::locked : lock_result::unsupported;
}

std::optional<file_identity> identity_of(std::FILE* file)
{
    struct stat status;
    if (::fstat(::fileno(file), &status) != 0)
        return std::nullopt;
    return identity_from(status);
}

std::optional<file_identity> identity_of_data_file(const std::string& path, directory_names& names,
                                                   open_failure& failure)
{
    int error = 0;
    const std::optional<file_identity> found =
        in_either_letter_case(path, names, error, [](const located_path& name, int& failed_with) {
            return identity_of_path(name, failed_with);
        });
    failure = found ? open_failure::none : failure_of(error);
    return found;
}

namespace {

void give_hint([[maybe_unused]] int descriptor, [[maybe_unused]] std::uint64_t bytes)
{
#ifdef POSIX_FADV_WILLNEED
    ::posix_fadvise(descriptor, 0, static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
#endif
}

} // namespace

// A running read_ahead_thread's state, shared by the caller and the thread.
struct read_ahead_state {
    std::mutex mutex;
    std::condition_variable handed_over; // to the thread: a hint to give, or the end
    std::condition_variable given;       // to the caller: a hint given
    int descriptors[read_ahead_thread::READ_AHEAD_HELD] = {};
    std::uint64_t bytes[read_ahead_thread::READ_AHEAD_HELD] = {};
    // Hints handed over, given and their files closed, counted from the start; hint n
    // is in [n % READ_AHEAD_HELD].
    unsigned handed = 0;
    unsigned given_count = 0;
    unsigned closed = 0;
    bool ending = false;
    thread hinting;
};

namespace {

// The state of the read_ahead_thread alive, if any; set and cleared by the caller's
// thread only.
read_ahead_state* hinting_thread = nullptr;

// The hint is all the thread does: a small stack is plenty.
[[maybe_unused]] constexpr std::size_t HINT_THREAD_STACK_BYTES = 64 * 1024;

// Descriptors the run may have open at once besides the held ones (the standard
// streams, the directory, the master, the export, a security's two files, the hint in
// hand) are few; below this limit the held ones could take one the walk needs.
[[maybe_unused]] constexpr rlim_t DESCRIPTORS_FOR_HELD_HINTS = 64;

[[maybe_unused]] bool descriptors_to_spare()
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= DESCRIPTORS_FOR_HELD_HINTS);
}

constexpr unsigned HELD = read_ahead_thread::READ_AHEAD_HELD;

// Hands `descriptor` to the live thread, first closing the oldest held one (waiting
// for its hint, where it is not given yet) when HELD are held. False where no thread
// takes it.
[[maybe_unused]] bool hand_over_hint(int descriptor, std::uint64_t bytes)
{
    read_ahead_state* const hints = hinting_thread;
    if (hints == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(hints->mutex);
    if (hints->handed - hints->closed == HELD) {
        hints->given.wait(lock, [&] { return hints->given_count != hints->closed; });
        const int oldest = hints->descriptors[hints->closed % HELD];
        ++hints->closed;
        lock.unlock();
        ::close(oldest);
        lock.lock();
    }
    hints->descriptors[hints->handed % HELD] = descriptor;
    hints->bytes[hints->handed % HELD] = bytes;
    const bool idle = hints->given_count == hints->handed;
    ++hints->handed;
    lock.unlock();
    if (idle)
        hints->handed_over.notify_one();
    return true;
}

[[maybe_unused]] void give_hints(read_ahead_state& hints)
{
    std::unique_lock<std::mutex> lock(hints.mutex);
    for (;;) {
        hints.handed_over.wait(lock, [&] { return hints.given_count != hints.handed || hints.ending; });
        if (hints.given_count == hints.handed)
            return; // ending, every hint given
        const unsigned at = hints.given_count % HELD;
        lock.unlock();
        give_hint(hints.descriptors[at], hints.bytes[at]);
        lock.lock();
        ++hints.given_count;
        hints.given.notify_one();
    }
}

} // namespace

read_ahead_thread::read_ahead_thread() noexcept
{
#ifdef POSIX_FADV_WILLNEED
    if (hinting_thread != nullptr || !descriptors_to_spare())
        return;
    read_ahead_state* const hints = new (std::nothrow) read_ahead_state;
    if (hints == nullptr)
        return;
    if (!start_thread(
            hints->hinting, [](void* state) { give_hints(*static_cast<read_ahead_state*>(state)); }, hints,
            HINT_THREAD_STACK_BYTES)) {
        delete hints;
        return;
    }
    state_ = hints;
    hinting_thread = hints;
#endif
}

read_ahead_thread::~read_ahead_thread()
{
    if (state_ == nullptr)
        return;
    hinting_thread = nullptr;
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->ending = true;
    }
    state_->handed_over.notify_one();
    join_thread(state_->hinting);
    // In the order they were opened, as the walk would have closed them.
    for (; state_->closed != state_->handed; ++state_->closed)
        ::close(state_->descriptors[state_->closed % HELD]);
    delete state_;
}

bool read_ahead([[maybe_unused]] const std::string& path, [[maybe_unused]] std::uint64_t bytes,
                [[maybe_unused]] directory_names& names)
{
#ifdef POSIX_FADV_WILLNEED
    // Opened only to name the file to the system, which reads the pages itself; not
    // waiting, should a pipe have taken the regular file's place.
    int error = 0;
    const std::optional<int> descriptor =
        in_either_letter_case(path, names, error, [](const located_path& name, int& failed_with) -> std::optional<int> {
            const int opened = ::openat(name.directory, name.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (opened < 0) {
                failed_with = errno;
                return std::nullopt;
            }
            return opened;
        });
    if (!descriptor)
        return false;
    const bool cached = starts_in_page_cache(*descriptor);
    if (!cached && hand_over_hint(*descriptor, bytes))
        return false;
    if (!cached)
        give_hint(*descriptor, bytes);
    ::close(*descriptor);
    return cached;
#else
    // No such hint here: told that the file is cached, the run soon stops naming files.
    return true;
#endif
}

std::optional<std::string> dangling_link_target(const char* name)
{
    struct stat status;
    if (::stat(name, &status) == 0 || errno != ENOENT)
        return std::nullopt;
    std::string link = name;
    // As many links as the system follows in one path.
    for (int followed = 0; followed < 40; ++followed) {
        if (::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return followed == 0 ? std::nullopt : std::optional<std::string>(link);
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return std::nullopt; // changed meanwhile, or unreadable
        target.resize(static_cast<std::size_t>(length));
        // A relative target is taken from the link's own directory.
        const std::size_t slash = link.find_last_of('/');
        link = target.starts_with('/') || slash == std::string::npos ? target : link.substr(0, slash + 1) + target;
    }
    return std::nullopt;
}

std::optional<file_identity> identity_of_named_file(const char* name)
{
    int error = 0;
    return identity_of_path({AT_FDCWD, name}, error);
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

namespace {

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

} // namespace

bool start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes)
{
    started.run = run;
    started.argument = argument;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    const long least = ::sysconf(_SC_THREAD_STACK_MIN);
    if (least > 0 && stack_bytes < static_cast<std::size_t>(least))
        stack_bytes = static_cast<std::size_t>(least);
    pthread_t native;
    const bool ok = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                    ::pthread_create(&native, &attributes, run_thread, &started) == 0;
    ::pthread_attr_destroy(&attributes);
    if (ok) {
        started.native = 0;
        std::memcpy(&started.native, &native, sizeof native);
    }
    return ok;
}

void join_thread(thread& started) { ::pthread_join(native_of(started), nullptr); }

void keep_off_callers_processor([[maybe_unused]] const thread& started)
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

bool write_console(std::FILE* console, std::string_view text)
{
    // An empty view may hold a null pointer, which no write must get, even for 0 bytes.
    if (text.empty())
        return true;
    const int descriptor = ::fileno(console);
    if (descriptor < 0) // a stream of no descriptor (in memory): the C library writes it whole
        return std::fwrite(text.data(), 1, text.size(), console) == text.size();
    // Past the stream's buffer, straight to the descriptor: a buffer flushed into a full
    // non-blocking pipe drops what the pipe refuses, and nothing else writes to the
    // console stream, so the order of lines stays.
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t moved = ::write(descriptor, text.data() + written, text.size() - written);
        if (moved > 0) {
            written += static_cast<std::size_t>(moved);
        } else if (moved < 0 && errno == EINTR) {
            continue;
        } else if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{descriptor, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
        } else {
            // A reader that quit: a closed pipe or socket, or a TCP peer that closed
            // with bytes unread, whose reset the first write after it reports.
            return moved < 0 && (errno == EPIPE || errno == ECONNRESET);
        }
    }
    return true;
}

} // namespace platform

// A preload library for the fault loop: it stands between the program and the C
// library's file calls, counts them, and makes one of them fail.
//
// Calls are counted by class (open, read, write, close, seek, status, memory), file
// calls on files only:
// calls on descriptors 0, 1 and 2 (the console) pass untouched and uncounted. With
// MSEXPORT_FAULT="<kind>:<k>" the k-th call of the kind's class fails:
//   open            the open fails (EACCES): a file that cannot be opened
//   open-exhausted  the open fails (EMFILE): no descriptor left for the run
//   open-failing    the open fails (EIO): a file that is there, on a disk or server
//                   that failed
//   read            the read moves half of what it would, then reports an error (EIO),
//                   and every later read of that stream or descriptor fails too
//   write           the write moves half, then is refused (ENOSPC), and so is every
//                   later write of that stream or descriptor; a truncation fails (EIO),
//                   and so does giving a file's blocks ahead (fallocate: ENOSPC, only
//                   that call)
//   close           the file is closed, then an error (EIO) is reported
//   seek            the positioning fails (ESPIPE), nothing moves
//   status          the status query fails (EIO)
//   memory          malloc (which operator new calls) returns no memory (ENOMEM);
//                   counted from the program's start-up on, not the libraries'
// With MSEXPORT_FAULT_REPORT=<path> the counts and whether the fault was injected are
// written to that file at exit, one "<class> <count>" line each, then "injected 0|1",
// and where the fault was a close's, "closed <path>": the file it closed, as the
// system names it (so that a test can tell the export's close from an input's).
//
// The counts are atomic and the lasting failures are kept under a mutex: the program
// may do its file I/O on several threads. Linux and glibc only (a stream's error
// indicator is set in glibc's FILE).
//
// Each call is defined under every name a program may be linked to it by: the plain
// one, the 64-bit-offset one (fopen64, ...) and, on 32-bit glibc, the 64-bit-time one
// (__fstat64_time64, ...). The build's 64-bit offset and time settings would make the
// C library's headers rename the plain declarations to the others, so this library is
// compiled without them.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

enum call_class : int { OPEN, READ, WRITE, CLOSE, SEEK, STATUS, MEMORY, CLASS_COUNT };
constexpr const char* CLASS_NAMES[CLASS_COUNT] = {"open", "read", "write", "close", "seek", "status", "memory"};

struct fault_plan {
    call_class target = CLASS_COUNT; // CLASS_COUNT: count only
    unsigned long k = 0;
    int open_error = EACCES;
};

fault_plan read_plan()
{
    fault_plan plan;
    const char* text = std::getenv("MSEXPORT_FAULT"); // NOLINT(concurrency-mt-unsafe): nothing sets the environment
    if (text == nullptr)
        return plan;
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr)
        return plan;
    const std::string kind(text, colon);
    plan.k = std::strtoul(colon + 1, nullptr, 10);
    if (kind == "open-exhausted" || kind == "open-failing") {
        plan.target = OPEN;
        plan.open_error = kind == "open-exhausted" ? EMFILE : EIO;
        return plan;
    }
    for (int c = 0; c < CLASS_COUNT; ++c)
        if (kind == CLASS_NAMES[c])
            plan.target = static_cast<call_class>(c);
    return plan;
}

const fault_plan& plan()
{
    static const fault_plan the_plan = read_plan();
    return the_plan;
}

std::atomic<unsigned long> counts[CLASS_COUNT];
std::atomic<bool> injected{false};

// Allocations are counted once the libraries have started (our constructor runs after
// theirs), and never those of this library itself: its own bookkeeping must not fail.
std::atomic<bool> counting_allocations{false};
thread_local bool inside_the_library = false;

class library_scope {
public:
    library_scope() : outer_(inside_the_library) { inside_the_library = true; }
    ~library_scope() { inside_the_library = outer_; }
    library_scope(const library_scope&) = delete;
    library_scope& operator=(const library_scope&) = delete;

private:
    bool outer_;
};

// Counts a call of class `c` and tells whether it is the one to fail.
bool fails_now(call_class c)
{
    const unsigned long number = counts[c].fetch_add(1) + 1;
    return plan().target == c && number == plan().k && !injected.exchange(true);
}

// The file of the close that fails, taken before it is closed; written once, by the
// one call that fails, and read at exit.
char closed_file[4096];

void note_closed_file(int fd)
{
    const library_scope scope;
    char link[32];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd); // an int's digits fit
    const ssize_t length = ::readlink(link, closed_file, sizeof closed_file - 1);
    closed_file[length > 0 ? length : 0] = '\0';
}

// Streams, directory streams and descriptors whose reads or writes failed for good.
class lasting_failures {
public:
    void add(call_class c, const void* key)
    {
        with_lock([&] { objects_.insert({c, key}); });
    }
    void add(call_class c, int fd)
    {
        with_lock([&] { descriptors_.insert({c, fd}); });
    }
    bool has(call_class c, const void* key)
    {
        return with_lock([&] { return objects_.count({c, key}) > 0; });
    }
    bool has(call_class c, int fd)
    {
        return with_lock([&] { return descriptors_.count({c, fd}) > 0; });
    }
    // A closed stream's address or descriptor may come back for another file.
    void forget(const void* key)
    {
        with_lock([&] {
            objects_.erase({READ, key});
            objects_.erase({WRITE, key});
        });
    }
    void forget(int fd)
    {
        with_lock([&] {
            descriptors_.erase({READ, fd});
            descriptors_.erase({WRITE, fd});
        });
    }

private:
    template <class F>
    auto with_lock(F f) -> decltype(f())
    {
        const library_scope scope;
        const std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    std::mutex mutex_;
    std::set<std::pair<call_class, const void*>> objects_;
    std::set<std::pair<call_class, int>> descriptors_;
};

lasting_failures& failures()
{
    static lasting_failures the_failures;
    return the_failures;
}

template <class F>
F next_definition(const char* name)
{
    const library_scope scope;
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define REAL(name, type) static const auto real = next_definition<type>(name)

bool is_console(int fd) { return fd >= 0 && fd <= 2; }
bool is_console(std::FILE* stream) { return stream == nullptr || is_console(fileno(stream)); }

void set_error_indicator(std::FILE* stream) { stream->_flags |= _IO_ERR_SEEN; }

int mode_argument(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

// ---- the shared bodies ----------------------------------------------------------------

template <class Open>
std::FILE* stream_open(Open open)
{
    if (fails_now(OPEN)) {
        errno = plan().open_error;
        return nullptr;
    }
    return open();
}

template <class Open>
int descriptor_open(Open open)
{
    if (fails_now(OPEN)) {
        errno = plan().open_error;
        return -1;
    }
    return open();
}

std::size_t stream_read(void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    using fread_type = std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*);
    REAL("fread", fread_type);
    if (is_console(stream) || size == 0)
        return real(buffer, size, count, stream);
    if (failures().has(READ, stream)) {
        counts[READ].fetch_add(1);
        set_error_indicator(stream);
        errno = EIO;
        return 0;
    }
    if (!fails_now(READ))
        return real(buffer, size, count, stream);
    // Half of what the read would have moved; the rest counts as lost.
    const std::size_t moved = real(buffer, size, count, stream) * size / 2;
    failures().add(READ, stream);
    set_error_indicator(stream);
    errno = EIO;
    return moved / size;
}

std::size_t stream_write(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    using fwrite_type = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
    REAL("fwrite", fwrite_type);
    if (is_console(stream) || size == 0)
        return real(buffer, size, count, stream);
    if (failures().has(WRITE, stream)) {
        counts[WRITE].fetch_add(1);
        set_error_indicator(stream);
        errno = ENOSPC;
        return 0;
    }
    if (!fails_now(WRITE))
        return real(buffer, size, count, stream);
    const std::size_t moved = real(buffer, 1, size * count / 2, stream);
    failures().add(WRITE, stream);
    set_error_indicator(stream);
    errno = ENOSPC;
    return moved / size;
}

ssize_t descriptor_read(int fd, void* buffer, std::size_t count)
{
    REAL("read", ssize_t(*)(int, void*, std::size_t));
    if (is_console(fd) || count == 0)
        return real(fd, buffer, count);
    if (failures().has(READ, fd)) {
        counts[READ].fetch_add(1);
        errno = EIO;
        return -1;
    }
    if (!fails_now(READ))
        return real(fd, buffer, count);
    failures().add(READ, fd);
    const ssize_t moved = real(fd, buffer, count) / 2;
    if (moved <= 0) {
        errno = EIO;
        return -1;
    }
    return moved;
}

template <class Status>
int status_query(bool of_console, Status status)
{
    if (of_console || !fails_now(STATUS))
        return status();
    errno = EIO;
    return -1;
}

template <class Seek>
auto positioning(bool of_console, Seek seek) -> decltype(seek())
{
    if (of_console || !fails_now(SEEK))
        return seek();
    errno = ESPIPE;
    return -1;
}

// ---- the report -----------------------------------------------------------------------

__attribute__((constructor)) void start_counting_allocations()
{
    plan(); // read now: reading it allocates
    counting_allocations = true;
}

__attribute__((destructor)) void write_report()
{
    counting_allocations = false;
    const char* path = std::getenv("MSEXPORT_FAULT_REPORT"); // NOLINT(concurrency-mt-unsafe): as in read_plan
    if (path == nullptr)
        return;
    std::string text;
    for (int c = 0; c < CLASS_COUNT; ++c)
        text += std::string(CLASS_NAMES[c]) + " " + std::to_string(counts[c].load()) + "\n";
    text += std::string("injected ") + (injected.load() ? "1" : "0") + "\n";
    if (closed_file[0] != '\0')
        text += std::string("closed ") + closed_file + "\n";
    // The C library's own calls: the report is no file of the run.
    const auto real_open = next_definition<int (*)(const char*, int, ...)>("open");
    const auto real_write = next_definition<ssize_t (*)(int, const void*, std::size_t)>("write");
    const auto real_close = next_definition<int (*)(int)>("close");
    const int fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = real_write(fd, text.data(), text.size());
    real_close(fd);
}

} // namespace

// ---- the interposed calls ---------------------------------------------------------------

// The C library's names, its internal ones too, are what is interposed.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

void* __libc_malloc(std::size_t size);

void* malloc(std::size_t size)
{
    if (counting_allocations.load(std::memory_order_relaxed) && !inside_the_library && fails_now(MEMORY)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

std::FILE* fopen(const char* path, const char* mode)
{
    REAL("fopen", std::FILE * (*)(const char*, const char*));
    return stream_open([&] { return real(path, mode); });
}

std::FILE* fopen64(const char* path, const char* mode)
{
    REAL("fopen64", std::FILE * (*)(const char*, const char*));
    return stream_open([&] { return real(path, mode); });
}

std::FILE* fdopen(int fd, const char* mode) noexcept
{
    REAL("fdopen", std::FILE * (*)(int, const char*));
    if (is_console(fd))
        return real(fd, mode);
    return stream_open([&] { return real(fd, mode); });
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL("open", int (*)(const char*, int, ...));
    return descriptor_open([&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL("open64", int (*)(const char*, int, ...));
    return descriptor_open([&] { return real(path, flags, mode); });
}

int openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL("openat", int (*)(int, const char*, int, ...));
    return descriptor_open([&] { return real(directory, path, flags, mode); });
}

int openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int mode = mode_argument(flags, arguments);
    va_end(arguments);
    REAL("openat64", int (*)(int, const char*, int, ...));
    return descriptor_open([&] { return real(directory, path, flags, mode); });
}

// What fortified builds call instead of open.
int __open_2(const char* path, int flags)
{
    REAL("__open_2", int (*)(const char*, int));
    return descriptor_open([&] { return real(path, flags); });
}

int __open64_2(const char* path, int flags)
{
    REAL("__open64_2", int (*)(const char*, int));
    return descriptor_open([&] { return real(path, flags); });
}

int __openat_2(int directory, const char* path, int flags)
{
    REAL("__openat_2", int (*)(int, const char*, int));
    return descriptor_open([&] { return real(directory, path, flags); });
}

int __openat64_2(int directory, const char* path, int flags)
{
    REAL("__openat64_2", int (*)(int, const char*, int));
    return descriptor_open([&] { return real(directory, path, flags); });
}

DIR* opendir(const char* path)
{
    REAL("opendir", DIR * (*)(const char*));
    if (fails_now(OPEN)) {
        errno = plan().open_error;
        return nullptr;
    }
    return real(path);
}

DIR* fdopendir(int fd)
{
    REAL("fdopendir", DIR * (*)(int));
    if (fails_now(OPEN)) {
        errno = plan().open_error;
        return nullptr;
    }
    return real(fd);
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    return stream_read(buffer, size, count, stream);
}

std::size_t fread_unlocked(void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    return stream_read(buffer, size, count, stream);
}

std::size_t __fread_chk(void* buffer, std::size_t, std::size_t size, std::size_t count, std::FILE* stream)
{
    return stream_read(buffer, size, count, stream);
}

ssize_t read(int fd, void* buffer, std::size_t count) { return descriptor_read(fd, buffer, count); }

ssize_t __read_chk(int fd, void* buffer, std::size_t count, std::size_t) { return descriptor_read(fd, buffer, count); }

struct dirent* readdir(DIR* directory)
{
    REAL("readdir", struct dirent * (*)(DIR*));
    if (failures().has(READ, directory) || fails_now(READ)) {
        failures().add(READ, directory);
        errno = EIO;
        return nullptr;
    }
    return real(directory);
}

struct dirent64* readdir64(DIR* directory)
{
    REAL("readdir64", struct dirent64 * (*)(DIR*));
    if (failures().has(READ, directory) || fails_now(READ)) {
        failures().add(READ, directory);
        errno = EIO;
        return nullptr;
    }
    return real(directory);
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    return stream_write(buffer, size, count, stream);
}

std::size_t fwrite_unlocked(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream)
{
    return stream_write(buffer, size, count, stream);
}

ssize_t write(int fd, const void* buffer, std::size_t count)
{
    REAL("write", ssize_t(*)(int, const void*, std::size_t));
    if (is_console(fd) || count == 0)
        return real(fd, buffer, count);
    if (failures().has(WRITE, fd)) {
        counts[WRITE].fetch_add(1);
        errno = ENOSPC;
        return -1;
    }
    if (!fails_now(WRITE))
        return real(fd, buffer, count);
    failures().add(WRITE, fd);
    if (count / 2 == 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, count / 2);
}

int fflush(std::FILE* stream)
{
    REAL("fflush", int (*)(std::FILE*));
    if (is_console(stream))
        return real(stream);
    if (failures().has(WRITE, stream) || fails_now(WRITE)) {
        failures().add(WRITE, stream);
        set_error_indicator(stream);
        errno = ENOSPC;
        return EOF;
    }
    return real(stream);
}

int ftruncate(int fd, off_t length) noexcept
{
    REAL("ftruncate", int (*)(int, off_t));
    if (is_console(fd) || !fails_now(WRITE))
        return real(fd, length);
    errno = EIO;
    return -1;
}

int ftruncate64(int fd, off64_t length) noexcept
{
    REAL("ftruncate64", int (*)(int, off64_t));
    if (is_console(fd) || !fails_now(WRITE))
        return real(fd, length);
    errno = EIO;
    return -1;
}

// Blocks given ahead: a refusal must change nothing, so it lasts for that call alone.
int fallocate(int fd, int mode, off_t offset, off_t length)
{
    REAL("fallocate", int (*)(int, int, off_t, off_t));
    if (is_console(fd) || !fails_now(WRITE))
        return real(fd, mode, offset, length);
    errno = ENOSPC;
    return -1;
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length)
{
    REAL("fallocate64", int (*)(int, int, off64_t, off64_t));
    if (is_console(fd) || !fails_now(WRITE))
        return real(fd, mode, offset, length);
    errno = ENOSPC;
    return -1;
}

int fclose(std::FILE* stream)
{
    REAL("fclose", int (*)(std::FILE*));
    if (is_console(stream))
        return real(stream);
    failures().forget(stream);
    const bool failing = fails_now(CLOSE);
    if (failing)
        note_closed_file(fileno(stream));
    const int result = real(stream);
    if (!failing)
        return result;
    errno = EIO;
    return EOF;
}

int close(int fd)
{
    REAL("close", int (*)(int));
    if (is_console(fd))
        return real(fd);
    failures().forget(fd);
    const bool failing = fails_now(CLOSE);
    if (failing)
        note_closed_file(fd);
    const int result = real(fd);
    if (!failing)
        return result;
    errno = EIO;
    return -1;
}

int closedir(DIR* directory)
{
    REAL("closedir", int (*)(DIR*));
    failures().forget(directory);
    const bool failing = fails_now(CLOSE);
    if (failing)
        note_closed_file(dirfd(directory));
    const int result = real(directory);
    if (!failing)
        return result;
    errno = EIO;
    return -1;
}

int fseek(std::FILE* stream, long offset, int whence)
{
    REAL("fseek", int (*)(std::FILE*, long, int));
    return positioning(is_console(stream), [&] { return real(stream, offset, whence); });
}

int fseeko(std::FILE* stream, off_t offset, int whence)
{
    REAL("fseeko", int (*)(std::FILE*, off_t, int));
    return positioning(is_console(stream), [&] { return real(stream, offset, whence); });
}

int fseeko64(std::FILE* stream, off64_t offset, int whence)
{
    REAL("fseeko64", int (*)(std::FILE*, off64_t, int));
    return positioning(is_console(stream), [&] { return real(stream, offset, whence); });
}

int fsetpos(std::FILE* stream, const fpos_t* position)
{
    REAL("fsetpos", int (*)(std::FILE*, const fpos_t*));
    return positioning(is_console(stream), [&] { return real(stream, position); });
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    REAL("lseek", off_t(*)(int, off_t, int));
    return positioning(is_console(fd), [&] { return real(fd, offset, whence); });
}

off64_t lseek64(int fd, off64_t offset, int whence) noexcept
{
    REAL("lseek64", off64_t(*)(int, off64_t, int));
    return positioning(is_console(fd), [&] { return real(fd, offset, whence); });
}

int fstat(int fd, struct stat* status) noexcept
{
    REAL("fstat", int (*)(int, struct stat*));
    return status_query(is_console(fd), [&] { return real(fd, status); });
}

int fstat64(int fd, struct stat64* status) noexcept
{
    REAL("fstat64", int (*)(int, struct stat64*));
    return status_query(is_console(fd), [&] { return real(fd, status); });
}

int stat(const char* path, struct stat* status) noexcept
{
    REAL("stat", int (*)(const char*, struct stat*));
    return status_query(false, [&] { return real(path, status); });
}

int stat64(const char* path, struct stat64* status) noexcept
{
    REAL("stat64", int (*)(const char*, struct stat64*));
    return status_query(false, [&] { return real(path, status); });
}

int lstat(const char* path, struct stat* status) noexcept
{
    REAL("lstat", int (*)(const char*, struct stat*));
    return status_query(false, [&] { return real(path, status); });
}

int lstat64(const char* path, struct stat64* status) noexcept
{
    REAL("lstat64", int (*)(const char*, struct stat64*));
    return status_query(false, [&] { return real(path, status); });
}

int fstatat(int directory, const char* path, struct stat* status, int flags) noexcept
{
    REAL("fstatat", int (*)(int, const char*, struct stat*, int));
    return status_query(false, [&] { return real(directory, path, status, flags); });
}

int fstatat64(int directory, const char* path, struct stat64* status, int flags) noexcept
{
    REAL("fstatat64", int (*)(int, const char*, struct stat64*, int));
    return status_query(false, [&] { return real(directory, path, status, flags); });
}

// 32-bit glibc's calls with 64-bit times, whose struct this library need not know.
int __fstat64_time64(int fd, void* status) noexcept
{
    REAL("__fstat64_time64", int (*)(int, void*));
    return status_query(is_console(fd), [&] { return real(fd, status); });
}

int __stat64_time64(const char* path, void* status) noexcept
{
    REAL("__stat64_time64", int (*)(const char*, void*));
    return status_query(false, [&] { return real(path, status); });
}

int __lstat64_time64(const char* path, void* status) noexcept
{
    REAL("__lstat64_time64", int (*)(const char*, void*));
    return status_query(false, [&] { return real(path, status); });
}

int __fstatat64_time64(int directory, const char* path, void* status, int flags) noexcept
{
    REAL("__fstatat64_time64", int (*)(int, const char*, void*, int));
    return status_query(false, [&] { return real(directory, path, status, flags); });
}

} // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

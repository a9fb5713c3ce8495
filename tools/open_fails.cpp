// A preload library for tools/windows-compare: it makes each open of a file of one
// name fail with one errno, so that the native program and the Windows one under wine
// (where the wineserver opens the files) meet the same failure of the system. The
// file named by MSEXPORT_OPEN_FAILS holds "<errno> <name>" (the last component of the
// path, e.g. "5 F1.DAT"); it is read at each open, so that one wineserver serves each
// case in turn. Without it, or with it empty, every open goes through. Linux and glibc
// only: built by the script with the host compiler.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The errno an open of `path` is to fail with, or 0. The control file is read with the
// system's own calls, which pass this library by.
int planned_error(const char* path)
{
    const char* control = std::getenv("MSEXPORT_OPEN_FAILS");
    if (control == nullptr || path == nullptr)
        return 0;
    const int saved = errno;
    const long descriptor = ::syscall(SYS_openat, AT_FDCWD, control, O_RDONLY | O_CLOEXEC);
    char plan[256] = {};
    long length = 0;
    if (descriptor >= 0) {
        length = ::syscall(SYS_read, descriptor, plan, sizeof plan - 1);
        ::syscall(SYS_close, descriptor);
    }
    errno = saved;
    if (length <= 0)
        return 0;
    plan[length] = '\0';
    char* name = nullptr;
    const long error = std::strtol(plan, &name, 10);
    while (*name == ' ')
        ++name;
    name[std::strcspn(name, "\n")] = '\0';
    const char* slash = std::strrchr(path, '/');
    return std::strcmp(slash == nullptr ? path : slash + 1, name) == 0 ? static_cast<int>(error) : 0;
}

template <class Call>
Call next(const char* symbol)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, symbol));
}

mode_t mode_of(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int failed(int error)
{
    errno = error;
    return -1;
}

} // namespace

extern "C" {

#define OPEN_FAILS_OPEN(symbol)                                                                                        \
    int symbol(const char* path, int flags, ...)                                                                       \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = mode_of(flags, arguments);                                                                 \
        va_end(arguments);                                                                                             \
        if (const int error = planned_error(path))                                                                     \
            return failed(error);                                                                                      \
        return next<int (*)(const char*, int, ...)>(#symbol)(path, flags, mode);                                       \
    }

#define OPEN_FAILS_OPENAT(symbol)                                                                                      \
    int symbol(int directory, const char* path, int flags, ...)                                                        \
    {                                                                                                                  \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        const mode_t mode = mode_of(flags, arguments);                                                                 \
        va_end(arguments);                                                                                             \
        if (const int error = planned_error(path))                                                                     \
            return failed(error);                                                                                      \
        return next<int (*)(int, const char*, int, ...)>(#symbol)(directory, path, flags, mode);                       \
    }

OPEN_FAILS_OPEN(open)
OPEN_FAILS_OPEN(open64)
OPEN_FAILS_OPENAT(openat)
OPEN_FAILS_OPENAT(openat64)

// What calls of open with flags known only at run time become where the caller was
// built with _FORTIFY_SOURCE.
int __open_2(const char* path, int flags)
{
    if (const int error = planned_error(path))
        return failed(error);
    return next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags)
{
    if (const int error = planned_error(path))
        return failed(error);
    return next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int __openat_2(int directory, const char* path, int flags)
{
    if (const int error = planned_error(path))
        return failed(error);
    return next<int (*)(int, const char*, int)>("__openat_2")(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags)
{
    if (const int error = planned_error(path))
        return failed(error);
    return next<int (*)(int, const char*, int)>("__openat64_2")(directory, path, flags);
}
}

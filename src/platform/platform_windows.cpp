// Windows: the system itself matches names without regard to letter case, files are
// opened in binary mode and shared for reading and writing with other processes.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

namespace platform {

namespace {

std::FILE* with_buffering(std::FILE* file, buffering how)
{
    // Right after the open, before any I/O, as C requires.
    if (file != nullptr && how == buffering::none)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// The stream of a standard handle the process was started without goes to NUL, so
// that no file of the run can take its descriptor and receive the console's lines.
bool open_null_device_where_missing(DWORD standard_handle, std::FILE* stream, const char* mode)
{
    const HANDLE handle = GetStdHandle(standard_handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        return true;
    return std::freopen("NUL", mode, stream) != nullptr;
}

} // namespace

bool start_process()
{
    // Windows has neither SIGPIPE nor SIGXFSZ: a broken console pipe or a full disk only
    // fails the write.
    return open_null_device_where_missing(STD_INPUT_HANDLE, stdin, "rb") &&
           open_null_device_where_missing(STD_OUTPUT_HANDLE, stdout, "w") &&
           open_null_device_where_missing(STD_ERROR_HANDLE, stderr, "w");
}

std::string path_in_directory(const std::string& directory, std::string_view name)
{
    std::string path = directory;
    path += '/';
    path += name;
    return path;
}

std::FILE* open_data_file(const std::string& path, buffering how, open_failure& failure)
{
    // Letter case needs no second try: the system already ignores it, and its narrow
    // paths are in a code page that std::filesystem would not read them in.
    std::FILE* file = with_buffering(std::fopen(path.c_str(), "rb"), how);
    if (file != nullptr)
        failure = open_failure::none;
    else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
        failure = open_failure::lack_of_resources;
    else
        failure = open_failure::unavailable;
    return file;
}

std::FILE* open_export_file(const char* name)
{
    const int descriptor = _sopen(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                                  _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr) {
        _close(descriptor);
        return nullptr;
    }
    return with_buffering(file, buffering::none);
}

bool truncate_export_file(std::FILE* file)
{
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK)
        return true; // NUL, a console or a pipe: nothing to empty
    return _chsize_s(_fileno(file), 0) == 0;
}

std::optional<file_identity> identity_of(std::FILE* file)
{
    const HANDLE handle = handle_of(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return std::nullopt;
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return file_identity{information.dwVolumeSerialNumber,
                         std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow, regular};
}

void write_console(std::FILE* console, std::string_view text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), console);
}

} // namespace platform

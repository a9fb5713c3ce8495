// Windows: the system itself matches names without regard to letter case, files are
// opened in binary mode and shared for reading and writing with other processes.
// Paths are UTF-8 inside the program and UTF-16 towards the system: the narrow
// interfaces would pass them through the ANSI code page, whose best-fit mapping turns
// characters it lacks into look-alikes ("ā" into "a", U+2215 into "/") and so can
// name another file than the one typed.
#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>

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

bool is_surrogate(char32_t c)
{
    return c >= 0xD800 && c < 0xE000;
}

void append_utf8(std::string& bytes, char32_t c)
{
    const auto put = [&bytes](char32_t byte) { bytes += static_cast<char>(byte); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// UTF-8 of UTF-16 text. A lone surrogate, which file names may hold but no Unicode
// text can, is written in the three-byte form of its value: no UTF-8 reader accepts
// that, so a path holding it never opens anything instead of opening a look-alike.
std::string utf8_of(const wchar_t* text)
{
    std::string bytes;
    for (const wchar_t* unit = text; *unit != 0; ++unit) {
        char32_t c = static_cast<char16_t>(*unit);
        const char32_t next = static_cast<char16_t>(unit[1]);
        if (c >= 0xD800 && c < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++unit;
        }
        append_utf8(bytes, c);
    }
    return bytes;
}

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogate,
// at most U+10FFFF), or 0 where the bytes there are none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    char32_t c;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    return c >= least && c <= 0x10FFFF && !is_surrogate(c) ? length : 0;
}

// UTF-16 of well-formed UTF-8 bytes (given as `length` of them).
std::wstring wide_of_utf8(const char* bytes, std::size_t length)
{
    if (length == 0)
        return {};
    const int size = static_cast<int>(length);
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, size, wide.data(), units);
    return wide;
}

// The UTF-16 form of a path the program built, or nothing where the path is not
// well-formed UTF-8 or holds a NUL (which would end it early): such a path names no
// file, and its open fails rather than reach a file of a similar name.
std::optional<std::wstring> wide_path_of(const std::string& path)
{
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t length = utf8_sequence_length(path, at);
        if (length == 0 || path[at] == '\0')
            return std::nullopt;
        at += length;
    }
    if (path.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    std::wstring wide = wide_of_utf8(path.data(), path.size());
    if (wide.empty() && !path.empty())
        return std::nullopt;
    return wide;
}

// What the console shows for `text`: UTF-8 sequences as their characters, every other
// byte as the console's output code page reads it alone (U+FFFD where it reads none).
std::wstring console_text_of(std::string_view text)
{
    const UINT code_page = GetConsoleOutputCP();
    std::wstring shown;
    std::size_t run_start = 0;
    const auto end_run = [&](std::size_t at) {
        shown += wide_of_utf8(text.data() + run_start, at - run_start);
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length > 0) {
            at += length;
            continue;
        }
        end_run(at);
        wchar_t unit = 0;
        if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data() + at, 1, &unit, 1) != 1)
            unit = 0xFFFD;
        shown += unit;
        run_start = ++at;
    }
    end_run(text.size());
    return shown;
}

// Writes UTF-16 text to a console in pieces the console takes at once, never parting a
// surrogate pair.
bool write_to_console(HANDLE console, const std::wstring& text)
{
    constexpr std::size_t PIECE = 8192;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = std::min(PIECE, text.size() - at);
        if (length < text.size() - at && text[at + length - 1] >= 0xD800 && text[at + length - 1] < 0xDC00)
            --length;
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(length), &written, nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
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

const char* first_argument(int, char**)
{
    // The C library's argv went through the ANSI code page; the UTF-16 command line is
    // what was typed.
    static std::string argument;
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return nullptr; // only where memory ran out at start-up
    const bool given = count > 1;
    if (given)
        argument = utf8_of(arguments[1]);
    LocalFree(arguments);
    return given ? argument.c_str() : nullptr;
}

std::string path_in_directory(const std::string& directory, std::string_view name)
{
    return join_path(directory, name, WINDOWS_JOINING);
}

std::FILE* open_data_file(const std::string& path, buffering how, directory_names&, open_failure& failure)
{
    // Letter case needs no second try: the system already ignores it, so no directory
    // is ever listed here.
    failure = open_failure::unavailable;
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return nullptr;
    std::FILE* file = with_buffering(_wfopen(wide_path->c_str(), L"rb"), how);
    if (file != nullptr)
        failure = open_failure::none;
    else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM)
        failure = open_failure::lack_of_resources;
    return file;
}

std::FILE* open_data_file(const std::string& path, buffering how, open_failure& failure)
{
    directory_names names;
    return open_data_file(path, how, names, failure);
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

lock_result lock_export_file(std::FILE* file)
{
    // Windows locks are mandatory for the bytes they cover, so the lock covers one byte
    // far past any export's end: readers of the file are never refused, while a second
    // run asking for the same byte is.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return lock_result::locked;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? lock_result::taken
                                                                       : lock_result::unsupported;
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

std::optional<file_identity> identity_of_data_file(const std::string& path, directory_names&, open_failure& failure)
{
    // The volume serial number and file index are told only through a handle: one that
    // asks for no access (so that no sharing mode refuses it and a pipe is not waited on).
    failure = open_failure::unavailable;
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return std::nullopt;
    const HANDLE handle = CreateFileW(wide_path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY)
            failure = open_failure::lack_of_resources;
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information;
    std::optional<file_identity> identity;
    if (GetFileInformationByHandle(handle, &information)) {
        const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity = file_identity{information.dwVolumeSerialNumber,
                                 std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow, regular};
        failure = open_failure::none;
    }
    CloseHandle(handle);
    return identity;
}

// The system reads ahead of a sequential reader by itself; it takes no hint by name.
bool read_ahead(const std::string&, std::uint64_t, directory_names&)
{
    return false;
}

std::optional<file_identity> identity_of_named_file(const char* name)
{
    directory_names unused;
    open_failure failure;
    return identity_of_data_file(name, unused, failure);
}

unsigned usable_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    return 1;
}

// Windows spreads the threads of a process over its processors by itself.
void keep_off_callers_processor(std::thread&) {}

bool write_console(std::FILE* console, std::string_view text)
{
    if (text.empty())
        return true;
    const HANDLE handle = handle_of(console);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        // Redirected: the bytes as they are, passed on at once so that a failure is known
        // here. A pipe whose reader is gone fails with EPIPE, which loses nothing.
        if (std::fwrite(text.data(), 1, text.size(), console) == text.size() && std::fflush(console) == 0)
            return true;
        return errno == EPIPE;
    }
    std::fflush(console); // whatever went through the stream comes first
    return write_to_console(handle, console_text_of(text));
}

} // namespace platform

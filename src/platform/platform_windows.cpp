// Windows: the system matches names without regard to letter case except in folders
// marked case-sensitive (and on shares that are); files are opened in binary mode and
// shared for reading and writing with other processes.
// Paths are UTF-8 inside the program and UTF-16 towards the system: the narrow
// interfaces would pass them through the ANSI code page, whose best-fit mapping turns
// characters it lacks into look-alikes ("ā" into "a", U+2215 into "/") and so can
// name another file than the one typed.
#include "platform/platform.h"
#include "platform/console_text.h"
#include "platform/directory_state.h"
#include "platform/link_targets.h"
#include "platform/path_joining.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <process.h>

#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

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

// Without long paths enabled (a registry setting, off by default, and absent before
// Windows 10 1607) the system refuses a path of MAX_PATH characters or more, though
// the files are there; it takes the \\?\ form at any length up to 32,767. A path that
// long is so made absolute, as the system would make it (GetFullPathNameW: the working
// directory, "." and "..", '/' as '\', the trailing dots and spaces of names), and
// given that form: `\\?\C:\...`, or `\\?\UNC\server\share\...` for a share. Shorter
// paths, those in a verbatim or device form already, and a path the system cannot make
// absolute stay as they are. Directories are limited to MAX_PATH - 12 (room for an 8.3
// name), and a listing's pattern adds a character: the form is taken from there on.
std::wstring in_long_form_where_needed(std::wstring path)
{
    constexpr std::size_t LONGEST_SHORT_PATH = MAX_PATH - 12 - 2;
    if (path.size() <= LONGEST_SHORT_PATH || path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)"))
        return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return path;
    full.resize(length);
    if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)"))
        return full;
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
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
    return in_long_form_where_needed(std::move(wide));
}

// The bytes of the code page's character at `at`: 2 for a lead byte with a byte after
// it that makes a character of the code page, else 1.
std::size_t code_page_character_length(std::string_view text, std::size_t at, UINT code_page)
{
    if (at + 1 >= text.size() || !IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[at])))
        return 1;
    wchar_t unit[2];
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data() + at, 2, unit, 2) > 0 ? 2 : 1;
}

// Appends what the code page reads in `run`, whole; where some byte of it is no
// character of the code page, character by character, U+FFFD for each such byte.
void append_code_page_run(std::wstring& shown, std::string_view run, UINT code_page)
{
    if (run.empty())
        return;
    const int size = static_cast<int>(run.size());
    const int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, run.data(), size, nullptr, 0);
    if (units > 0) {
        const std::size_t start = shown.size();
        shown.resize(start + static_cast<std::size_t>(units));
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, run.data(), size, shown.data() + start, units);
        return;
    }
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t length = code_page_character_length(run, at, code_page);
        wchar_t unit[2];
        const int got =
            MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, run.data() + at, static_cast<int>(length), unit, 2);
        if (got > 0)
            shown.append(unit, static_cast<std::size_t>(got));
        else
            shown += L'\xFFFD';
        at += length;
    }
}

} // namespace

std::wstring console_text_of(std::string_view text, unsigned code_page)
{
    std::wstring shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t utf8_start = at;
        for (std::size_t length; at < text.size() && (length = utf8_sequence_length(text, at)) > 0;)
            at += length;
        shown += wide_of_utf8(text.data() + utf8_start, at - utf8_start);
        // A byte that begins no UTF-8 sequence shows that the bytes from it to the next
        // ASCII one were written in a code page: its characters go on through bytes
        // that would be UTF-8 alone (GBK's 0xC6 0xB1 after another pair).
        const std::size_t run_start = at;
        while (at < text.size() && (at == run_start || static_cast<unsigned char>(text[at]) >= 0x80))
            at += code_page_character_length(text, at, code_page);
        append_code_page_run(shown, text.substr(run_start, at - run_start), code_page);
    }
    return shown;
}

namespace {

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

// A name longer than the system takes even in the \\?\ form (ERROR_FILENAME_EXCED_RANGE),
// which the run is to blame for as for a lack of handles: the file may be there and
// readable by a run from a shorter path. Wine reports the Unix path's ENAMETOOLONG as
// ERROR_GEN_FAILURE, the error of a device that failed, which loses data all the same.
bool is_beyond_the_systems_names(unsigned long system_error)
{
    return system_error == ERROR_FILENAME_EXCED_RANGE || system_error == ERROR_GEN_FAILURE;
}

// Failures no file is to blame for, which every later open of the run would meet
// too: no handle, memory or quota left, or a name beyond the system's.
bool lacks_resources(unsigned long system_error)
{
    switch (system_error) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA:
        return true;
    default:
        return is_beyond_the_systems_names(system_error);
    }
}

// The errors of an open that say there is no readable file of that name: none at all
// (ERROR_FILE_NOT_FOUND; ERROR_PATH_NOT_FOUND, no folder on the way; ERROR_DIRECTORY,
// a folder on the way that is a file, as wine reports ENOTDIR), a name no file can
// have (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME), links that lead in a circle or too
// deep (ERROR_CANT_RESOLVE_FILENAME, wine's ELOOP too), or one the user may not read
// (ERROR_ACCESS_DENIED, which is also the error of a folder and of a file whose
// deletion is pending). Any other failure met a file that is there, and its data is
// lost: a device that failed (ERROR_NOT_READY, ERROR_CRC, ERROR_IO_DEVICE;
// ERROR_NOACCESS, wine's EIO), a server or share that went away after the master was
// read from it (ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_NETNAME_DELETED,
// ERROR_UNEXP_NET_ERR, ERROR_SEM_TIMEOUT), a file held back by a virus scanner
// (ERROR_VIRUS_INFECTED) or by a cloud provider that does not run, a link of a kind
// the system cannot follow (ERROR_CANT_ACCESS_FILE), ...
bool never_readable(unsigned long system_error)
{
    switch (system_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

// Why an open failed, from the system's error.
open_failure failure_of_system_error(unsigned long system_error)
{
    if (system_error == ERROR_SHARING_VIOLATION || system_error == ERROR_LOCK_VIOLATION)
        return open_failure::held_by_another_program;
    return lacks_resources(system_error)   ? open_failure::lack_of_resources
           : never_readable(system_error) ? open_failure::unavailable
                                          : open_failure::failed;
}

// Why _wfopen failed, from the system's own error: errno folds a file held by another
// program without sharing into EACCES, the number of a file refused for its
// permissions, and a device that failed into others. `_doserrno` was cleared before
// the call, so a failure of the C library's own (0 there: no stream or memory left,
// as errno says) is never taken for an old error of the system's.
open_failure failure_of_open(int error, unsigned long system_error)
{
    if (system_error != 0)
        return failure_of_system_error(system_error);
    return error == EMFILE || error == ENFILE || error == ENOMEM ? open_failure::lack_of_resources
                                                                 : open_failure::failed;
}

// A file id a file system gives where it has none to give: 0 (some network
// redirectors) or every bit set (the system's "invalid file id").
bool is_usable_id(std::uint64_t low, std::uint64_t high)
{
    return !(low == 0 && high == 0) && !(low == ~std::uint64_t{0} && (high == 0 || high == ~std::uint64_t{0}));
}

// The final path of an open file, its letters in upper case as the system compares
// names, hashed to 128 bits: what tells files apart where the file system gives no
// usable id. It sees through symbolic links, junctions, 8.3 names, other drive letters
// and letter case, not through a second hard link. False where the system gives no path.
bool final_path_id(HANDLE handle, std::uint64_t& low, std::uint64_t& high)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return false;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length); // the size needed, its NUL included
    }
    for (wchar_t& unit : path)
        unit = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(unit)));
    // FNV-1a twice, from two offsets: two paths that differ give the same 128 bits by
    // chance only.
    low = 0xcbf29ce484222325u;
    high = 0x84222325cbf29ce4u;
    for (const wchar_t unit : path) {
        low = (low ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3u;
        high = (high ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3u;
    }
    return true;
}

struct find_closer {
    void operator()(HANDLE search) const { FindClose(search); }
};

// The open of `path` (UTF-8), with `failure` set as the system gave it.
std::FILE* open_for_reading(const std::string& path, buffering how, open_failure& failure,
                            unsigned long& system_error)
{
    failure = open_failure::unavailable;
    system_error = 0;
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return nullptr;
    _doserrno = 0;
    std::FILE* file = with_buffering(_wfopen(wide_path->c_str(), L"rb"), how);
    system_error = _doserrno;
    failure = file != nullptr ? open_failure::none : failure_of_open(errno, system_error);
    return file;
}

// True where the folder says it ignores letter case, as every ordinary NTFS folder
// does from Windows 10 1803 on; false where it is marked case-sensitive or the system
// cannot tell (older Windows, other file systems, shares).
bool folder_ignores_case(std::wstring folder)
{
    constexpr ULONG CASE_SENSITIVE_DIR = 0x1; // FILE_CS_FLAG_CASE_SENSITIVE_DIR, not in every SDK
    if (folder.empty() || folder.back() == L':')
        folder += L'.'; // the working directory, of the drive where one is named
    const HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_CASE_SENSITIVE_INFO information{};
    const bool told = GetFileInformationByHandleEx(handle, FileCaseSensitiveInfo, &information, sizeof information);
    CloseHandle(handle);
    return told && (information.Flags & CASE_SENSITIVE_DIR) == 0;
}

// Puts the null device on descriptor `descriptor` (0, 1 or 2) and makes it the
// system's standard handle `standard_handle`. False where NUL cannot be opened.
bool null_device_on(int descriptor, DWORD standard_handle, int mode)
{
    const HANDLE null_device =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE)
        return false;
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null_device), mode);
    if (opened < 0) {
        CloseHandle(null_device);
        return false;
    }
    if (opened != descriptor) {
        // The copy on `descriptor` is a handle of its own; the first goes with `opened`.
        const bool moved = _dup2(opened, descriptor) == 0;
        _close(opened);
        if (!moved)
            return false;
    }
    return SetStdHandle(standard_handle, reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != 0;
}

// Gives a standard stream the process was started without (no handle: DETACHED_PROCESS,
// or STARTF_USESTDHANDLES with null handles) the null device, so that no file of the
// run can take its place and receive the console's lines, and so that its lines go
// where a console's would go when nobody reads them. The C library marks such a
// stream as having no descriptor (-2), and freopen then refuses it: the descriptor is
// put in place below the stream, and the stream is pointed at it.
bool open_null_device_where_missing(DWORD standard_handle, std::FILE* stream, int descriptor,
                                    [[maybe_unused]] const char* mode)
{
    const HANDLE handle = GetStdHandle(standard_handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        return true;
    if (!null_device_on(descriptor, standard_handle, descriptor == 0 ? _O_RDONLY | _O_TEXT : _O_WRONLY | _O_TEXT))
        return false;
    if (_fileno(stream) == descriptor)
        return true;
#if defined(__MINGW32__) && !defined(_UCRT)
    // msvcrt's streams are the open structure of its header, and its freopen refuses a
    // stream without a descriptor.
    stream->_file = descriptor;
    return true;
#else
    return std::freopen("NUL", mode, stream) != nullptr && _fileno(stream) >= 0;
#endif
}

// The system's errors of a write to a pipe whose reader is gone: ERROR_BROKEN_PIPE
// for the first write after the reader closed its end, ERROR_NO_DATA (the pipe is
// being closed) for those after it, and ERROR_PIPE_NOT_CONNECTED where the pipe is a
// Unix one under wine. The C library reports the last two as EINVAL, the number of a
// real fault, so the system's own error decides.
bool is_reader_gone(unsigned long system_error)
{
    return system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
           system_error == ERROR_PIPE_NOT_CONNECTED;
}

// Writes the bytes to a stream that is no console, whole and passed on at once, so that
// a failure is known here. True also where its reader is gone, which loses nothing.
bool write_redirected(std::FILE* stream, std::string_view text)
{
    _doserrno = 0;
    SetLastError(NO_ERROR);
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0)
        return true;
    // The C library keeps the system's error of the write that failed in _doserrno; one
    // that failed before reaching the system leaves it 0.
    const unsigned long system_error = _doserrno != 0 ? _doserrno : GetLastError();
    return is_reader_gone(system_error);
}

} // namespace

// Read with FindFirstFileExW: the names as the folder holds them, in UTF-8 (a lone
// surrogate in a form no open accepts). `directory` is the path up to and with its
// last separator, or "D:" of a bare drive, or empty for the working directory. A
// folder that ignores letter case has found every name in any case already: it is
// not read, and its listing is empty.
std::optional<directory_listing> list_directory(directory_state&, const std::string& directory, int& error)
{
    const std::optional<std::wstring> wide_directory = wide_path_of(directory);
    if (!wide_directory) {
        error = ERROR_INVALID_NAME;
        return std::nullopt;
    }
    directory_listing listed{directory, {}, {}};
    if (folder_ignores_case(*wide_directory))
        return listed;
    const std::wstring pattern = *wide_directory + L"*";
    WIN32_FIND_DATAW entry;
    const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) {
        // A drive's root holds no "." and may hold nothing at all.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return listed;
        error = static_cast<int>(GetLastError());
        return std::nullopt;
    }
    const std::unique_ptr<void, find_closer> search(first);
    do {
        const std::string name = utf8_of(entry.cFileName);
        if (name == "." || name == "..")
            continue;
        listed.by_hash.emplace_back(lower_case_hash(name), listed.names.size());
        listed.names += name;
        listed.names += '\0';
    } while (FindNextFileW(first, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        error = static_cast<int>(GetLastError());
        return std::nullopt;
    }
    std::sort(listed.by_hash.begin(), listed.by_hash.end());
    return listed;
}

// Paths are opened whole here: a long one is taken where the program is long-path aware
// or given a \\?\ directory, so no directory is held.
directory_state::~directory_state() = default;

namespace {

// Where the symbolic link or junction `link` leads, as a path from the working
// directory (link_targets.h); nullopt where `link` is no such link or its data cannot
// be read.
std::optional<std::string> reparse_target(const std::string& link)
{
    const std::optional<std::wstring> wide_link = wide_path_of(link);
    if (!wide_link)
        return std::nullopt;
    const HANDLE handle =
        CreateFileW(wide_link->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                      static_cast<DWORD>(data.size()), &size, nullptr);
    CloseHandle(handle);
    bool relative = false;
    const std::optional<std::u16string> target =
        read ? reparse_target_of(std::span(data).first(size), relative) : std::nullopt;
    if (!target)
        return std::nullopt;
    const std::wstring wide_target(target->begin(), target->end());
    return link_target_path(link, utf8_of(wide_target.c_str()), relative);
}

// Whether the folder holds an entry that `path` names and shows none: wine's search
// finds a Unix link that leads nowhere by its name and then gives no entry
// (ERROR_NO_MORE_FILES, where a name that is not there gives ERROR_FILE_NOT_FOUND),
// and no call of the system tells where such a link leads.
bool holds_an_entry_it_hides(const std::string& path)
{
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return false;
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(wide_path->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return false;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

// Whether `name` reaches no file, so that an open would create one: true where the
// system finds no file or no folder on the way.
bool reaches_no_file(const std::string& name)
{
    const std::optional<std::wstring> wide_name = wide_path_of(name);
    if (!wide_name)
        return false;
    const HANDLE handle = CreateFileW(wide_name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

// A symbolic link (a file symbolic link, or a junction) is followed link by link, as
// the system follows it, to the name that does not exist: the system follows at most
// 63. The path is given with '/' for its separators, which Windows takes alike and
// the driver splits at. Under wine the program sees no Unix link at all: one that
// leads nowhere shows only as an entry its folder hides, and gives the empty path.
std::optional<std::string> dangling_link_target(const char* name)
{
    constexpr int MOST_LINKS_FOLLOWED = 63;
    if (!reaches_no_file(name))
        return std::nullopt;
    std::string path = name;
    for (int followed = 0; followed <= MOST_LINKS_FOLLOWED; ++followed) {
        std::optional<std::string> target = reparse_target(path);
        if (!target) {
            if (holds_an_entry_it_hides(path))
                return std::string();
            if (followed == 0)
                return std::nullopt;
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        path = std::move(*target);
    }
    return std::nullopt;
}

// A thread's stack is reserved whole when the thread starts (the size the image or
// the thread was given), so no later limit can cut it short.
bool reserve_stack(std::size_t) { return true; }

namespace {

// Ctrl+C, Ctrl+Break and the console window's closing end the run where it stands, as
// a signal ends it on POSIX, with the status Windows's own handler gives
// (STATUS_CONTROL_C_EXIT): never 0, with the export cut short. Wine's own handler
// ends the process with 0. Nothing is flushed: the export keeps what was written, the
// status tells it is not whole. Log-off and shut-down keep the system's handling.
BOOL WINAPI end_interrupted_run(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

} // namespace

// No user sets a limit this low here: handles are bounded by memory, and the C
// library's streams (512 at once) by far more than the few a run holds.
unsigned spare_descriptors(unsigned wanted) { return wanted; }

bool start_process()
{
    // Where it cannot be set, the system's handler stays, which gives the same status
    // on Windows.
    SetConsoleCtrlHandler(end_interrupted_run, TRUE);
    // Windows has neither SIGPIPE nor SIGXFSZ: a broken console pipe or a full disk only
    // fails the write.
    return open_null_device_where_missing(STD_INPUT_HANDLE, stdin, 0, "rb") &&
           open_null_device_where_missing(STD_OUTPUT_HANDLE, stdout, 1, "w") &&
           open_null_device_where_missing(STD_ERROR_HANDLE, stderr, 2, "w");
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
    if (given) {
        argument = utf8_of(arguments[1]);
        // "D:\My Data\" arrives as D:\My Data" (a backslash before a quote makes the
        // quote a character), and so does what PowerShell makes of 'D:\My Data\'. No
        // Windows name holds a quote: a final one is the backslash that was typed.
        if (argument.ends_with('"'))
            argument.back() = '\\';
    }
    LocalFree(arguments);
    return given ? argument.c_str() : nullptr;
}

std::string path_in_directory(const std::string& directory, std::string_view name)
{
    return join_path(directory, name, WINDOWS_JOINING);
}

// The same path with its name in the letter case its folder holds, after the name as
// built was not found (ERROR_FILE_NOT_FOUND: the directory is there, no entry of this
// name in any case the folder tells apart; ERROR_PATH_NOT_FOUND, no such directory,
// lists nothing). Where none is found `failure` stays the failure of the name as
// built, unless the listing failed, which then tells why (as an open's error would).
std::optional<std::string> path_in_another_case(const std::string& path, directory_names& names,
                                                open_failure& failure)
{
    const std::size_t name_start = windows_name_start(path);
    int error = 0;
    const std::optional<std::string> other =
        find_ignoring_case(names, path.substr(0, name_start), std::string_view(path).substr(name_start), error);
    if (!other) {
        if (error != 0)
            failure = failure_of_system_error(static_cast<unsigned long>(error));
        return std::nullopt;
    }
    return path.substr(0, name_start) + *other;
}

std::FILE* open_data_file(const std::string& path, buffering how, directory_names& names, open_failure& failure)
{
    unsigned long system_error;
    if (std::FILE* file = open_for_reading(path, how, failure, system_error))
        return file;
    if (system_error != ERROR_FILE_NOT_FOUND)
        return nullptr;
    const std::optional<std::string> other = path_in_another_case(path, names, failure);
    return other ? open_for_reading(*other, how, failure, system_error) : nullptr;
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

// Not given here. The same hint would be the file's allocation size
// (SetFileInformationByHandle, FileAllocationInfo), but under wine it never reaches the
// file system (no fallocate is made) and 7 runs each with and without it measured alike
// (1,441 against 1,473 ms, medians), so nothing shows that it pays on Windows.
bool give_blocks_ahead(std::FILE*, std::uint64_t, std::uint64_t) { return false; }

// Nothing was given past the end to let go.
bool trim_blocks_past(std::FILE*, std::uint64_t) { return true; }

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

// A device, a pipe or a console has no file id: it is no regular file, so the run
// neither compares nor locks it. A disk file is told by its volume serial number and
// the 128-bit id of FILE_ID_INFO (Windows 8 and later; unique on ReFS too, where the
// 64-bit index is not), else by the 64-bit file index. The serial is the volume's as
// the drive letter reached it: two shares of one server folder (Samba derives it from
// the share's name), or under wine two drives mapped to one directory, give one file
// two, and a handle wine made of a Unix descriptor tells none (serial 0). The file's
// creation time, which each of its links and handles reports alike, decides then
// (drive_free_key): two files of different volumes with the same id and the same
// creation time to 100 ns are taken for one, which refuses a run rather than let it
// write into a file it reads. Where the file system reports an id that is none
// (0, or every bit set), the file's final path stands in for it, and no creation time
// is taken; where it gives no path either, the handle does, which no other open file
// shares: the run then goes on unguarded against links rather than not at all. A file
// system without ids so never makes every file the same one and refuses every run.
namespace {

// Whether the handle an identity is told from stays open while the identity is in use:
// only then can the handle itself stand in for an id the file system does not give.
enum class handle_use { kept, closed_at_once };

// The identity of what `handle` is open on, as described above. With a handle closed at
// once, a file of no id and no final path has no identity: a later handle may take the
// same value, and must not be taken for the same file.
std::optional<file_identity> identity_of_handle(HANDLE handle, handle_use use)
{
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return std::nullopt;
    if (type != FILE_TYPE_DISK)
        return file_identity{};
    file_identity identity;
    identity.regular_file = true; // unless the attributes below tell a directory
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information)) {
        identity.regular_file = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity.volume = information.dwVolumeSerialNumber;
        identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
        identity.drive_free_key =
            std::uint64_t{information.ftCreationTime.dwHighDateTime} << 32 | information.ftCreationTime.dwLowDateTime;
    } else if (FILE_BASIC_INFO basic; GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        // A handle that tells no volume: wine's for a descriptor a Unix shell gave the
        // program (`> tickdump.exp`), whose FILE_ID_INFO gives serial 0. Its id and its
        // creation time tell the file all the same.
        identity.regular_file = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity.drive_free_key = static_cast<std::uint64_t>(basic.CreationTime.QuadPart);
    }
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof id.FileId.Identifier == 2 * sizeof(std::uint64_t));
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(&identity.file, id.FileId.Identifier, sizeof identity.file);
        std::memcpy(&identity.file_high, id.FileId.Identifier + sizeof identity.file, sizeof identity.file_high);
    }
    if (is_usable_id(identity.file, identity.file_high))
        return identity;
    identity.drive_free_key = 0; // a stand-in for the id is no id of the file system's
    if (!final_path_id(handle, identity.file, identity.file_high)) {
        if (use == handle_use::closed_at_once)
            return std::nullopt;
        identity.file = reinterpret_cast<std::uintptr_t>(handle);
        identity.file_high = ~std::uint64_t{0};
    }
    return identity;
}

} // namespace

std::optional<file_identity> identity_of(std::FILE* file)
{
    return identity_of_handle(handle_of(file), handle_use::kept);
}

namespace {

// The identity of what `name` names exactly, told through a handle that asks for no
// access, so that no sharing mode refuses it and a pipe is not waited on; `error` gets
// the system's error where there is none.
std::optional<file_identity> identity_by_name(const std::string& name, open_failure& failure, DWORD& error)
{
    failure = open_failure::unavailable;
    error = ERROR_INVALID_NAME;
    const std::optional<std::wstring> wide_name = wide_path_of(name);
    if (!wide_name)
        return std::nullopt;
    const HANDLE handle = CreateFileW(wide_name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        failure = failure_of_system_error(error);
        return std::nullopt;
    }
    std::optional<file_identity> identity = identity_of_handle(handle, handle_use::closed_at_once);
    CloseHandle(handle);
    if (identity)
        failure = open_failure::none;
    return identity;
}

} // namespace

// The name is looked up as open_data_file looks it up, its letter case included.
std::optional<file_identity> identity_of_data_file(const std::string& path, directory_names& names,
                                                   open_failure& failure)
{
    DWORD error;
    if (std::optional<file_identity> found = identity_by_name(path, failure, error))
        return found;
    if (error != ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    const std::optional<std::string> other = path_in_another_case(path, names, failure);
    return other ? identity_by_name(*other, failure, error) : std::nullopt;
}

// The system reads ahead of a sequential reader by itself; it takes no hint by name.
bool read_ahead(const std::string&, std::uint64_t, directory_names&)
{
    return false;
}

// No hints to give, so no thread to give them.
read_ahead_thread::read_ahead_thread() noexcept {}
read_ahead_thread::~read_ahead_thread() = default;

std::optional<file_identity> identity_of_named_file(const char* name)
{
    open_failure failure;
    DWORD error;
    return identity_by_name(name, failure, error);
}

unsigned usable_processors()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    return 1;
}

namespace {

unsigned __stdcall run_thread(void* started)
{
    const thread& self = *static_cast<const thread*>(started);
    self.run(self.argument);
    return 0;
}

} // namespace

bool start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes)
{
    started.run = run;
    started.argument = argument;
    // The size reserved for the stack, not only the part committed at the start.
    const std::uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(std::min<std::size_t>(stack_bytes, UINT_MAX)), run_thread,
                       &started, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0)
        return false;
    started.native = handle;
    return true;
}

void join_thread(thread& started)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(started.native);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

// Windows spreads the threads of a process over its processors by itself.
void keep_off_callers_processor(const thread&) {}

bool write_console(std::FILE* console, std::string_view text)
{
    if (text.empty())
        return true;
    const HANDLE handle = handle_of(console);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return write_redirected(console, text); // the bytes as they are
    std::fflush(console); // whatever went through the stream comes first
    return write_to_console(handle, console_text_of(text, GetConsoleOutputCP()));
}

} // namespace platform

// Windows: the system matches names without regard to letter case except in folders
// marked case-sensitive (and on shares that are); files are opened by whole paths and
// read and written through their handles, shared with other processes for reading and
// writing.
// Paths are UTF-8 inside the program and UTF-16 towards the system: the narrow
// interfaces would pass them through the ANSI code page, whose best-fit mapping turns
// characters it lacks into look-alikes ("ā" into "a", U+2215 into "/") and so can
// name another file than the one typed.
#include "platform/platform.h"
#include "platform/console_text.h"
#include "platform/link_targets.h"
#include "platform/path_joining.h"
#include "platform/system.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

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

// The errors that say there is no file of that name: none at all
// (ERROR_FILE_NOT_FOUND; ERROR_PATH_NOT_FOUND, no folder on the way; ERROR_DIRECTORY,
// a folder on the way that is a file, as wine reports ENOTDIR), a name no file can
// have (ERROR_INVALID_NAME, ERROR_BAD_PATHNAME), links that lead in a circle or too
// deep (ERROR_CANT_RESOLVE_FILENAME, wine's ELOOP too). ERROR_ACCESS_DENIED is one the
// user may not read (also the error of a folder and of a file whose deletion is
// pending). Any other failure met a file that is there, and its data is lost: a
// device that failed (ERROR_NOT_READY, ERROR_CRC, ERROR_IO_DEVICE; ERROR_NOACCESS,
// wine's EIO), a server or share that went away after the master was read from it
// (ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR,
// ERROR_SEM_TIMEOUT), a file held back by a virus scanner (ERROR_VIRUS_INFECTED) or by
// a cloud provider that does not run, a link of a kind the system cannot follow
// (ERROR_CANT_ACCESS_FILE), ...
bool names_no_file(unsigned long system_error)
{
    switch (system_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_CANT_RESOLVE_FILENAME:
        return true;
    default:
        return false;
    }
}

// What a call of any verb that failed came to, from the system's error (the ends of a
// read and of a write stand beside those verbs): the one place the system's errors
// are told apart.
status failure_of(unsigned long system_error)
{
    const int error = static_cast<int>(system_error);
    if (system_error == ERROR_SHARING_VIOLATION || system_error == ERROR_LOCK_VIOLATION)
        return {outcome::held_by_another, error};
    if (lacks_resources(system_error))
        return {outcome::lacks_resources, error};
    if (names_no_file(system_error))
        return {outcome::not_there, error};
    if (system_error == ERROR_ACCESS_DENIED)
        return {outcome::not_permitted, error};
    return {outcome::io_error, error};
}

// The verbs build paths and names in memory of their own: where none is left for them,
// the call lacks resources, as where the system has none.
template <class Call>
status without_throwing(Call&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return failure_of(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Writes UTF-16 text to a console in pieces the console takes at once, never parting a
// surrogate pair.
status write_to_console(HANDLE console, const std::wstring& text)
{
    constexpr std::size_t PIECE = 8192;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = std::min(PIECE, text.size() - at);
        if (length < text.size() - at && text[at + length - 1] >= 0xD800 && text[at + length - 1] < 0xDC00)
            --length;
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + at, static_cast<DWORD>(length), &written, nullptr))
            return failure_of(GetLastError());
        if (written == 0)
            return failure_of(ERROR_WRITE_FAULT);
        at += written;
    }
    return OK;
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

// A native_handle holds a HANDLE's bits: INVALID_HANDLE_VALUE is NO_HANDLE.
HANDLE handle_of(native_handle file) { return reinterpret_cast<HANDLE>(file); }

// Opens `path` (UTF-8), shared with other processes for reading and writing, not for
// deleting or renaming (as the C library's _SH_DENYNO shares a file), and kept from
// child processes.
status open_path(const std::string& path, DWORD access, DWORD disposition, DWORD flags, native_handle& opened)
{
    opened = NO_HANDLE;
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return failure_of(ERROR_INVALID_NAME);
    const HANDLE handle = CreateFileW(wide_path->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure_of(GetLastError());
    opened = reinterpret_cast<native_handle>(handle);
    return OK;
}

// True where the folder says it ignores letter case, as every ordinary NTFS folder
// does from Windows 10 1803 on; false where it is marked case-sensitive or the system
// cannot tell (older Windows, other file systems, shares).
bool folder_ignores_case(std::wstring folder)
{
    constexpr ULONG CASE_SENSITIVE_DIR = 0x1; // FILE_CS_FLAG_CASE_SENSITIVE_DIR, not in every SDK
    if (folder.empty() || folder.back() == L':')
        folder += L'.'; // the working directory, of the drive where one is named
    const HANDLE handle =
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    const HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr);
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
// Unix one under wine.
bool is_reader_gone(unsigned long system_error)
{
    return system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
           system_error == ERROR_PIPE_NOT_CONNECTED;
}

// ReadFile and WriteFile count in 32 bits: a larger request is met in pieces.
constexpr std::size_t MOST_BYTES_IN_ONE_CALL = std::size_t{1} << 30;

// Writes all of the bytes, through a write cut short; a pipe made not to wait
// (PIPE_NOWAIT) takes nothing while it is full, and is waited on. end where the
// reader is gone. `written`: how many did.
status write_whole(HANDLE handle, const unsigned char* bytes, std::size_t size, std::size_t& written)
{
    written = 0;
    while (written < size) {
        DWORD moved = 0;
        if (!WriteFile(handle, bytes + written, static_cast<DWORD>(std::min(size - written, MOST_BYTES_IN_ONE_CALL)),
                       &moved, nullptr)) {
            const DWORD error = GetLastError();
            return is_reader_gone(error) ? status{outcome::end, static_cast<int>(error)} : failure_of(error);
        }
        if (moved == 0)
            Sleep(1);
        written += moved;
    }
    return OK;
}

// Writes the bytes to a standard stream that is no console window as the C library's
// text mode writes them, so that a redirected console's lines end as Windows programs'
// do: each LF as CR LF (those inside a master file's names too), every other byte as
// it is.
status write_in_text_mode(HANDLE handle, std::string_view text)
{
    unsigned char piece[1024];
    std::size_t filled = 0;
    std::size_t written = 0;
    for (const char byte : text) {
        if (filled + 2 > sizeof piece) {
            if (const status whole = write_whole(handle, piece, filled, written); !whole.ok())
                return whole;
            filled = 0;
        }
        if (byte == '\n')
            piece[filled++] = '\r';
        piece[filled++] = static_cast<unsigned char>(byte);
    }
    return write_whole(handle, piece, filled, written);
}

// Read with FindFirstFileExW: the names as the folder holds them, in UTF-8 (a lone
// surrogate in a form no open accepts), each followed by a NUL. `folder` is the path
// up to and with its last separator, or "D:" of a bare drive. A folder that ignores
// letter case has found every name in any case already: it is not read, and its
// listing is empty.
status list_folder(const std::string& folder, std::string& names)
{
    const std::optional<std::wstring> wide_folder = wide_path_of(folder);
    if (!wide_folder)
        return failure_of(ERROR_INVALID_NAME);
    if (folder_ignores_case(*wide_folder))
        return OK;
    const std::wstring pattern = *wide_folder + L"*";
    WIN32_FIND_DATAW entry;
    const HANDLE first = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                          FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) {
        // A drive's root holds no "." and may hold nothing at all.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? OK : failure_of(error);
    }
    const std::unique_ptr<void, find_closer> search(first);
    do {
        const std::string name = utf8_of(entry.cFileName);
        if (name == "." || name == "..")
            continue;
        names += name;
        names += '\0';
    } while (FindNextFileW(first, &entry));
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? OK : failure_of(error);
}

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

// A symbolic link (a file symbolic link, or a junction) is followed link by link, as
// the system follows it, to the name that does not exist: the system follows at most
// 63. The path is given with '/' for its separators, which Windows takes alike and
// the driver splits at. Under wine the program sees no Unix link at all: one that
// leads nowhere shows only as an entry its folder hides, and gives the empty path.
std::optional<std::string> dangling_target_of(const std::string& name)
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

// Whether `path` names an entry of its folder. GetFileAttributesW looks at the entry
// itself, a link that leads nowhere included; under wine such a Unix link shows only
// as an entry its folder hides.
status entry_at(const std::string& path)
{
    const std::optional<std::wstring> wide_path = wide_path_of(path);
    if (!wide_path)
        return failure_of(ERROR_INVALID_NAME);
    if (GetFileAttributesW(wide_path->c_str()) != INVALID_FILE_ATTRIBUTES)
        return OK;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && holds_an_entry_it_hides(path))
        return OK;
    return failure_of(error);
}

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

// Whether the handle an identity is told from stays open while the identity is in use:
// only then can the handle itself stand in for an id the file system does not give.
enum class handle_use { kept, closed_at_once };

// The identity of what `handle` is open on, as described above. With a handle closed at
// once, a file of no id and no final path has no identity (refused): a later handle may
// take the same value, and must not be taken for the same file.
status identity_of_handle(HANDLE handle, handle_use use, file_identity& found)
{
    found = file_identity{};
    if (handle == INVALID_HANDLE_VALUE)
        return failure_of(ERROR_INVALID_HANDLE);
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
        return failure_of(GetLastError());
    if (type != FILE_TYPE_DISK)
        return OK;
    file_identity identity;
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandle(handle, &information)) {
        identity.regular_file = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity.volume = information.dwVolumeSerialNumber;
        identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
        identity.drive_free_key =
            std::uint64_t{information.ftCreationTime.dwHighDateTime} << 32 | information.ftCreationTime.dwLowDateTime;
        identity.size = std::uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    } else if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
               GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        // A handle that tells no volume: wine's for a descriptor a Unix shell gave the
        // program (`> tickdump.exp`), whose FILE_ID_INFO gives serial 0. Its id and its
        // creation time tell the file all the same.
        identity.regular_file = !standard.Directory;
        identity.drive_free_key = static_cast<std::uint64_t>(basic.CreationTime.QuadPart);
        identity.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    } else {
        // Not even its size: a file the run could neither tell from its inputs nor
        // know to be empty.
        return failure_of(GetLastError());
    }
    if (!identity.regular_file)
        identity.size = 0;
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        static_assert(sizeof id.FileId.Identifier == 2 * sizeof(std::uint64_t));
        identity.volume = id.VolumeSerialNumber;
        std::memcpy(&identity.file, id.FileId.Identifier, sizeof identity.file);
        std::memcpy(&identity.file_high, id.FileId.Identifier + sizeof identity.file, sizeof identity.file_high);
    }
    if (is_usable_id(identity.file, identity.file_high)) {
        found = identity;
        return OK;
    }
    identity.drive_free_key = 0; // a stand-in for the id is no id of the file system's
    if (!final_path_id(handle, identity.file, identity.file_high)) {
        if (use == handle_use::closed_at_once)
            return {outcome::refused, 0};
        identity.file = reinterpret_cast<std::uintptr_t>(handle);
        identity.file_high = ~std::uint64_t{0};
    }
    found = identity;
    return OK;
}

// The identity of what `name` names exactly, told through a handle that asks for no
// access, so that no sharing mode refuses it and a pipe is not waited on.
status identity_by_name(const std::string& name, file_identity& found)
{
    found = file_identity{};
    const std::optional<std::wstring> wide_name = wide_path_of(name);
    if (!wide_name)
        return failure_of(ERROR_INVALID_NAME);
    const HANDLE handle = CreateFileW(wide_name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure_of(GetLastError());
    const status told = identity_of_handle(handle, handle_use::closed_at_once, found);
    CloseHandle(handle);
    return told;
}

unsigned __stdcall run_thread(void* started)
{
    const thread& self = *static_cast<const thread*>(started);
    self.run(self.argument);
    return 0;
}

class windows_system final : public system {
public:
    void* obtain(std::size_t bytes) noexcept override { return std::malloc(bytes); }

    // A thread's stack is reserved whole when the thread starts (the size the image or
    // the thread was given), so no later limit can cut it short.
    status reserve_stack(std::size_t) noexcept override { return OK; }

    // No user sets a limit this low here: handles are bounded by memory, far more than
    // the few a run holds.
    unsigned spare_descriptors(unsigned wanted) noexcept override { return wanted; }

    unsigned usable_processors() noexcept override
    {
        DWORD_PTR process_mask = 0;
        DWORD_PTR system_mask = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
            return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
        return 1;
    }

    status start_thread(thread& started, void (*run)(void*), void* argument, std::size_t stack_bytes) noexcept override
    {
        started.run = run;
        started.argument = argument;
        // The size reserved for the stack, not only the part committed at the start.
        const std::uintptr_t handle =
            _beginthreadex(nullptr, static_cast<unsigned>(std::min<std::size_t>(stack_bytes, UINT_MAX)), run_thread,
                           &started, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (handle == 0)
            return {outcome::lacks_resources, static_cast<int>(GetLastError())};
        started.native = handle;
        return OK;
    }

    void join_thread(thread& started) noexcept override
    {
        const HANDLE handle = reinterpret_cast<HANDLE>(started.native);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }

    // Windows spreads the threads of a process over its processors by itself.
    void keep_off_callers_processor(const thread&) noexcept override {}

    // Paths are opened whole here: a long one is taken in the \\?\ form (wide_path_of),
    // so no directory is held.
    status open_directory(const std::string&, native_handle& held) noexcept override
    {
        held = NO_HANDLE;
        return OK;
    }

    status list(const directory& in, std::string& names) noexcept override
    {
        names.clear();
        const status listed = without_throwing([&] { return list_folder(path_in_directory(in.path, ""), names); });
        if (!listed.ok())
            names.clear();
        return listed;
    }

    status has_entry(const directory& in, std::string_view name) noexcept override
    {
        return without_throwing([&] { return entry_at(path_in_directory(in.path, name)); });
    }

    status look_up(const directory& in, std::string_view name, file_identity& found) noexcept override
    {
        return without_throwing([&] { return identity_by_name(path_in_directory(in.path, name), found); });
    }

    // The system reads ahead of a sequential reader by itself, told so by the open; it
    // takes no hint by name.
    status open_to_read(const directory& in, std::string_view name, reading how,
                        native_handle& opened) noexcept override
    {
        opened = NO_HANDLE;
        if (how == reading::for_a_hint)
            return {outcome::refused, 0};
        return without_throwing([&] {
            return open_path(path_in_directory(in.path, name), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             opened);
        });
    }

    status look_up_name(const std::string& name, file_identity& found) noexcept override
    {
        return without_throwing([&] { return identity_by_name(name, found); });
    }

    status open_to_write(const std::string& name, native_handle& opened) noexcept override
    {
        return without_throwing([&] { return open_path(name, GENERIC_WRITE, OPEN_ALWAYS, 0, opened); });
    }

    status dangling_link_target(const std::string& name, std::optional<std::string>& target) noexcept override
    {
        return without_throwing([&] {
            target = dangling_target_of(name);
            return OK;
        });
    }

    // A pipe's end, where its writer closed it, is an error of ReadFile's
    // (ERROR_BROKEN_PIPE; ERROR_HANDLE_EOF where a file's is told so). What a message
    // pipe's message holds past `into` (ERROR_MORE_DATA) is for the next read.
    status read(native_handle file, std::span<unsigned char> into, std::size_t& got) noexcept override
    {
        got = 0;
        DWORD read = 0;
        if (!ReadFile(handle_of(file), into.data(), static_cast<DWORD>(std::min(into.size(), MOST_BYTES_IN_ONE_CALL)),
                      &read, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                return {outcome::end, static_cast<int>(error)};
            if (error != ERROR_MORE_DATA || read == 0)
                return failure_of(error);
        }
        got = read;
        return read > 0 ? OK : status{outcome::end, 0};
    }

    status write(native_handle file, std::span<const unsigned char> bytes, std::size_t& written) noexcept override
    {
        return write_whole(handle_of(file), bytes.data(), bytes.size(), written);
    }

    status close(native_handle file) noexcept override
    {
        if (file == NO_HANDLE)
            return OK; // a directory of open_directory
        return CloseHandle(handle_of(file)) ? OK : failure_of(GetLastError());
    }

    status identity_of(native_handle file, file_identity& found) noexcept override
    {
        return identity_of_handle(handle_of(file), handle_use::kept, found);
    }

    status lock(native_handle file) noexcept override
    {
        // Windows locks are mandatory for the bytes they cover, so the lock covers one byte
        // far past any export's end: readers of the file are never refused, while a second
        // run asking for the same byte is.
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFEu;
        at.OffsetHigh = 0x7FFFFFFFu;
        if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return OK;
        const DWORD error = GetLastError();
        return {error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? outcome::held_by_another
                                                                           : outcome::refused,
                static_cast<int>(error)};
    }

    // SetEndOfFile ends the file at its position: the position is put back after, as a
    // truncation leaves it.
    status truncate(native_handle file, std::uint64_t length) noexcept override
    {
        const HANDLE handle = handle_of(file);
        LARGE_INTEGER position{};
        if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT))
            return failure_of(GetLastError());
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(length);
        const bool cut = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
        const DWORD error = GetLastError();
        if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && cut)
            return failure_of(GetLastError());
        return cut ? OK : failure_of(error);
    }

    // Not given here. The same hint would be the file's allocation size
    // (SetFileInformationByHandle, FileAllocationInfo), but under wine it never reaches the
    // file system (no fallocate is made) and 7 runs each with and without it measured alike
    // (1,441 against 1,473 ms, medians), so nothing shows that it pays on Windows.
    status give_blocks_ahead(native_handle, std::uint64_t, std::uint64_t) noexcept override
    {
        return {outcome::refused, 0};
    }

    // The system tells no program what its cache holds, and takes no hint to read ahead
    // but the open's.
    status starts_in_page_cache(native_handle, bool& cached) noexcept override
    {
        cached = false;
        return {outcome::refused, 0};
    }

    status hint_read_soon(native_handle, std::uint64_t) noexcept override { return {outcome::refused, 0}; }

    // Where the stream is a console window, its text goes through the console's UTF-16
    // interface (console_text.h); anywhere else as the bytes are, each LF as CR LF.
    status write_standard(standard_stream stream, std::string_view text) noexcept override
    {
        if (text.empty())
            return OK;
        const HANDLE handle = standard_handle_of(stream);
        DWORD mode = 0;
        if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
            return write_in_text_mode(handle, text);
        return without_throwing([&] { return write_to_console(handle, console_text_of(text, GetConsoleOutputCP())); });
    }

    status identity_of_standard(standard_stream stream, file_identity& found) noexcept override
    {
        return identity_of_handle(standard_handle_of(stream), handle_use::kept, found);
    }

private:
    static HANDLE standard_handle_of(standard_stream stream)
    {
        return GetStdHandle(stream == standard_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    }
};

} // namespace

system& native_system() noexcept
{
    static windows_system the_system;
    return the_system;
}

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

} // namespace platform

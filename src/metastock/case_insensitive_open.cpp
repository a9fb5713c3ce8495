#include "metastock/case_insensitive_open.h"

#include <filesystem>
#include <optional>
#include <system_error>

#ifndef _WIN32
namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool no_such_entry(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return status.type() == std::filesystem::file_type::not_found;
}

// The name of the entry of `directory` that equals `name` ignoring case; the first in
// byte order, so that the choice does not depend on the order the system lists them in.
std::optional<std::string> find_ignoring_case(const std::string& directory,
                                              const std::string& name)
{
    std::optional<std::string> best;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string candidate = it->path().filename().string();
        if (equal_ignoring_ascii_case(candidate, name) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    return best;
}

} // namespace
#endif

std::FILE* open_ignoring_case(const std::string& path, const char* mode)
{
    if (std::FILE* file = std::fopen(path.c_str(), mode))
        return file;
#ifdef _WIN32
    // Windows already matches names regardless of case, and its narrow paths are in a
    // code page that std::filesystem would not read them in.
    return nullptr;
#else
    // Only a name that is not there at all is looked for in another case: a file that
    // exists but cannot be opened stays a failure.
    if (!no_such_entry(path))
        return nullptr;
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return nullptr;
    const std::string prefix = path.substr(0, slash + 1);
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::optional<std::string> found = find_ignoring_case(directory, path.substr(slash + 1));
    if (!found)
        return nullptr;
    return std::fopen((prefix + *found).c_str(), mode);
#endif
}

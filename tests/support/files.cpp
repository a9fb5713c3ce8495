/*
 * Moves whole files between disk and memory for tests and turns mismatches into gtest results.
 * Both write_file overloads end in the string_view one, which makes the parent directories before
 * handing the bytes on. read_directory_files builds its map through read_file, so a file that
 * cannot be opened ends the walk with an exception. same_files compares two such maps, leaving
 * each pair of contents to same_bytes, which prints its excerpts with hex_bytes.
 */
#include "support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "datadir_writer.h"

namespace test_support {

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    // A bare file name has an empty parent path, which names no directory to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    datadir::write_file_bytes(path, bytes);
}

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes)
{
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators skip no whitespace, unlike formatted input.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    return content;
}

std::map<std::string, std::string> read_directory_files(const std::filesystem::path& directory)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file())
            files.emplace(entry.path().lexically_relative(directory).generic_string(), read_file(entry.path()));
    return files;
}

std::string hex_bytes(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        // Where char is signed, a byte such as 0xD0 would be negative and index before HEX; as
        // unsigned it gives 13 and 0, so "D0".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

::testing::AssertionResult same_bytes(std::string_view got, std::string_view expected)
{
    if (got == expected)
        return ::testing::AssertionSuccess();
    const std::size_t common = std::min(got.size(), expected.size());
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(got.begin(), got.begin() + static_cast<long>(common), expected.begin()).first - got.begin());
    // Starts up to 16 bytes early for context: a difference at 100 shows bytes 84 to 131. Where
    // one text is a prefix of the other, `at` is the shorter size, so `from` never passes either
    // end and substr cannot throw.
    const std::size_t from = at < 16 ? 0 : at - 16;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size()
                                         << " were expected, first difference at byte " << at << "\n  got      "
                                         << hex_bytes(got.substr(from, 48)) << "\n  expected "
                                         << hex_bytes(expected.substr(from, 48));
}

::testing::AssertionResult same_files(const std::map<std::string, std::string>& got,
                                      const std::map<std::string, std::string>& expected)
{
    for (const auto& [name, bytes] : expected) {
        const auto found = got.find(name);
        if (found == got.end())
            return ::testing::AssertionFailure() << name << " is missing";
        if (const ::testing::AssertionResult same = same_bytes(found->second, bytes); !same)
            return ::testing::AssertionFailure() << name << ": " << same.message();
    }
    // Names in both maps have matched by now, so only extra ones remain to be found.
    for (const auto& entry : got)
        if (!expected.contains(entry.first))
            return ::testing::AssertionFailure() << entry.first << " was not expected";
    return ::testing::AssertionSuccess();
}

} // namespace test_support

// Writing and reading whole files in tests, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// Writes `bytes` as the whole content of `path` (binary, replacing any old content),
// creating missing parent directories. Throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// The whole content of `path`; throws std::runtime_error where it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every regular file below `directory`, by its path relative to it (with '/' between
// components), with its content. Throws std::runtime_error where one cannot be read.
std::map<std::string, std::string> read_directory_files(const std::filesystem::path& directory);

// `bytes` as hex pairs separated by spaces ("00 D0 19 8B"), for readable failures.
std::string hex_bytes(std::string_view bytes);

// Whether `got` equals `expected`; where not, the failure tells both sizes and the bytes
// around the first difference, so that large texts are not printed whole.
::testing::AssertionResult same_bytes(std::string_view got, std::string_view expected);

// The same for files by name (as read_directory_files gives them).
::testing::AssertionResult same_files(const std::map<std::string, std::string>& got,
                                      const std::map<std::string, std::string>& expected);

} // namespace test_support

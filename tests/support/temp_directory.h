// Temporary directories for tests: a fresh, empty directory per test, removed after it.
#pragma once

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

// Creates a directory of a new name under the system's temporary directory and removes
// it with everything in it on destruction. Movable, not copyable.
class temp_directory {
public:
    // The name starts with `prefix`, followed by random letters; throws
    // std::runtime_error where no directory can be created.
    explicit temp_directory(std::string_view prefix = "msexport-test-");
    ~temp_directory();

    temp_directory(temp_directory&& other) noexcept;
    temp_directory& operator=(temp_directory&& other) noexcept;
    temp_directory(const temp_directory&) = delete;
    temp_directory& operator=(const temp_directory&) = delete;

    // Absolute; empty after a move from this object.
    const std::filesystem::path& path() const { return path_; }

    // path() / relative, for brevity in tests.
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    void remove() noexcept;

    std::filesystem::path path_;
};

// A GoogleTest fixture holding one temp_directory, `dir`, for each test.
class temp_directory_test : public ::testing::Test {
protected:
    temp_directory dir;
};

} // namespace test_support

#include "support/temp_directory.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace test_support {

namespace {

// Tests take permissions away to provoke errors; give them back, each directory before
// entering it, so that removal can delete everything.
void restore_permissions(const std::filesystem::path& directory) noexcept
{
    std::error_code error;
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 error);
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            restore_permissions(it->path());
}

} // namespace

temp_directory::temp_directory(std::string_view prefix)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Test processes run in parallel; create_directory fails on an existing name, so a
    // name is taken by exactly one of them.
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 12; ++i)
            name += LETTERS[random() % (sizeof LETTERS - 1)];
        const std::filesystem::path candidate = base / name;
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = std::filesystem::absolute(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

temp_directory::~temp_directory() { remove(); }

temp_directory::temp_directory(temp_directory&& other) noexcept : path_(std::exchange(other.path_, {})) {}

temp_directory& temp_directory::operator=(temp_directory&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void temp_directory::remove() noexcept
{
    if (path_.empty())
        return;
    std::error_code error;
    restore_permissions(path_);
    std::filesystem::remove_all(path_, error);
    path_.clear();
}

} // namespace test_support

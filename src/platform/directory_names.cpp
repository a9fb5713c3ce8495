// The letter-case fallback's lookup in a directory's listing: the same on every
// system; each system lists its directories itself (list_directory).
#include "platform/directory_state.h"

#include <algorithm>
#include <memory>

namespace platform {

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

} // namespace

directory_names::directory_names() noexcept = default;

directory_names::~directory_names() = default;

directory_state& state_of(directory_names& names)
{
    if (!names.state_)
        names.state_ = std::make_unique<directory_state>();
    return *names.state_;
}

std::uint64_t lower_case_hash(std::string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(ascii_lower(c));
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::optional<std::string> find_ignoring_case(directory_names& names, const std::string& directory,
                                              std::string_view name, int& error)
{
    directory_state& state = state_of(names);
    auto listed = std::find_if(state.listings.begin(), state.listings.end(),
                               [&](const directory_listing& l) { return l.directory == directory; });
    if (listed == state.listings.end()) {
        // A listing that fails is not kept: the next name looked for tries again.
        std::optional<directory_listing> made = list_directory(state, directory, error);
        if (!made)
            return std::nullopt;
        state.listings.push_back(std::move(*made));
        listed = state.listings.end() - 1;
    }
    const auto by_hash = [](const std::pair<std::uint64_t, std::size_t>& a,
                            const std::pair<std::uint64_t, std::size_t>& b) { return a.first < b.first; };
    const auto [first, last] = std::equal_range(listed->by_hash.begin(), listed->by_hash.end(),
                                                std::pair<std::uint64_t, std::size_t>{lower_case_hash(name), 0}, by_hash);
    // The first in byte order, so that the choice does not depend on the order the
    // system lists the entries in.
    std::optional<std::string_view> best;
    for (auto it = first; it != last; ++it) {
        const std::string_view candidate(listed->names.c_str() + it->second);
        if (equal_ignoring_ascii_case(candidate, name) && (!best || candidate < *best))
            best = candidate;
    }
    if (!best)
        return std::nullopt;
    return std::string(*best);
}

} // namespace platform

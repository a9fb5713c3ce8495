/*
 * Finds a file by name, as written or in another ASCII letter case. Opening and looking up each
 * hand their system call to one shared routine, which may run it a second time under the name
 * found in the listing. That listing is made on first need and kept as one string of names with a
 * sorted index of hashes into it.
 */
#include "platform/data_directory.h"

#include <algorithm>

#include "platform/platform.h"

namespace platform {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

} // namespace

std::uint64_t lower_case_hash(std::string_view name)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(ascii_lower(c));
        hash *= 0x100000001b3u;
    }
    return hash;
}

data_directory::~data_directory()
{
    if (directory_.held != NO_HANDLE)
        system_.close(directory_.held);
}

void data_directory::open() noexcept
{
    native_handle held = NO_HANDLE;
    // A failed attempt leaves NO_HANDLE, which the destructor takes as nothing to close.
    if (directory_.held == NO_HANDLE && system_.open_directory(directory_.path, held).ok())
        directory_.held = held;
}

std::string data_directory::path_of(std::string_view name) const { return path_in_directory(directory_.path, name); }

template <class Attempt>
status data_directory::in_either_letter_case(std::string_view name, Attempt attempt)
{
    const status exact = attempt(name);
    // Without a descriptor or memory the other letter case could not be tried either.
    if (exact.ok() || exact.kind == outcome::lacks_resources)
        return exact;
    // An entry that exists keeps the first failure, and a check that itself fails is reported
    // instead; only not_there goes on to the listing.
    if (const status entry = system_.has_entry(directory_, name); entry.kind != outcome::not_there)
        return entry.ok() ? exact : entry;
    std::optional<std::string> other;
    if (const status listed = name_in_another_case(name, other); !listed.ok())
        return listed;
    return other ? attempt(*other) : exact;
}

status data_directory::open_to_read(std::string_view name, reading how, native_handle& opened)
{
    return in_either_letter_case(
        name, [&](std::string_view tried) { return system_.open_to_read(directory_, tried, how, opened); });
}

status data_directory::look_up(std::string_view name, file_identity& found)
{
    return in_either_letter_case(name,
                                 [&](std::string_view tried) { return system_.look_up(directory_, tried, found); });
}

status data_directory::name_in_another_case(std::string_view name, std::optional<std::string>& found)
{
    if (!listed_) {
        std::string names;
        if (const status listing = system_.list(directory_, names); !listing.ok())
            return listing;
        names_ = std::move(names);
        // An earlier call that ran out of memory while filling the index may have left part of it;
        // listed_ is set last, so such a call is started over.
        by_hash_.clear();
        // For MASTER and F1.DAT the names start at 0 and 7; the NUL after the last one brings the
        // position to 14, the size, which ends the loop.
        for (std::size_t at = 0; at < names_.size(); at = names_.find('\0', at) + 1)
            by_hash_.emplace_back(lower_case_hash(names_.c_str() + at), at);
        std::sort(by_hash_.begin(), by_hash_.end());
        listed_ = true;
    }
    const auto by_hash = [](const std::pair<std::uint64_t, std::size_t>& a,
                            const std::pair<std::uint64_t, std::size_t>& b) { return a.first < b.first; };
    const auto [first, last] = std::equal_range(
        by_hash_.begin(), by_hash_.end(), std::pair<std::uint64_t, std::size_t>{lower_case_hash(name), 0}, by_hash);
    std::optional<std::string_view> best;
    for (auto it = first; it != last; ++it) {
        const std::string_view candidate(names_.c_str() + it->second);
        // Different names can share a hash, so the text is compared too. Of F1.DAT and f1.dat the
        // first wins, F being 0x46 and f 0x66.
        if (equal_ignoring_ascii_case(candidate, name) && (!best || candidate < *best))
            best = candidate;
    }
    if (best)
        found = std::string(*best);
    return OK;
}

} // namespace platform

#include "run/read_ahead_hints.h"

#include <new>

namespace {

// The hint is all the thread does: a small stack is plenty. Not kept off the caller's
// processor (job_ring.h): under load that cost 3.9 ms of 76 (150 rounds, 6 processors
// each kept busy), and left where the system places it, nothing.
constexpr job_ring::worker_start HINT_THREAD{64 * 1024, false};

// Descriptors the run may have open at once besides the held ones (the standard
// streams, the directory, the master, the export, a security's two files, the hint in
// hand) are few; with fewer spare the held ones could take one the walk needs.
constexpr unsigned DESCRIPTORS_FOR_HELD_HINTS = 16;

} // namespace

read_ahead_hints::read_ahead_hints(platform::system& system, bool own_thread) noexcept : system_(system)
{
    const bool held = own_thread && system.spare_descriptors(DESCRIPTORS_FOR_HELD_HINTS) == DESCRIPTORS_FOR_HELD_HINTS;
    ring_.emplace(system, static_cast<job_ring::work&>(*this), held ? job_ring::SLOTS_MAX : 1, held ? 1u : 0u,
                  HINT_THREAD);
}

read_ahead_hints::~read_ahead_hints()
{
    ring_->finish(false);
    // In the order they were opened, as the walk would have closed them.
    const std::size_t slots = ring_->slots();
    for (std::size_t k = 0; k < slots; ++k) {
        platform::native_handle& file = files_[(ring_->filling() + k) & (slots - 1)];
        if (file != platform::NO_HANDLE)
            system_.close(file);
        file = platform::NO_HANDLE;
    }
}

void read_ahead_hints::format(std::size_t slot) { system_.hint_read_soon(files_[slot], bytes_[slot]); }

bool read_ahead_hints::name(platform::data_directory& directory, std::string_view name, std::uint64_t bytes) noexcept
{
    platform::native_handle file = platform::NO_HANDLE;
    platform::status opened;
    try {
        opened = directory.open_to_read(name, platform::reading::for_a_hint, file);
    } catch (const std::bad_alloc&) {
        return false; // a hint is not worth the memory
    }
    if (opened.kind == platform::outcome::refused)
        return true; // no hints here: told that the file is cached, the run soon stops naming files
    if (!opened.ok())
        return false;
    bool cached = false;
    if (system_.starts_in_page_cache(file, cached).ok() && cached) {
        system_.close(file);
        return true;
    }
    // The slot's file before, its hint given (its slot is free), goes first.
    const std::size_t slot = ring_->filling();
    if (files_[slot] != platform::NO_HANDLE)
        system_.close(files_[slot]);
    files_[slot] = file;
    bytes_[slot] = bytes;
    ring_->hand_over();
    if (ring_->workers() == 0) {
        system_.close(files_[slot]); // given by now, and the walk may need the descriptor
        files_[slot] = platform::NO_HANDLE;
    }
    return false;
}

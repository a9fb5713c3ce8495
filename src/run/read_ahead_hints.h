// The hints that tell the system which files the run reads soon (system::hint_read_soon),
// given in order through a job ring (export/job_ring.h) whose one job is a hint: on a
// thread of their own where the caller asks for one, so that the system submitting the
// reads, which holds up the caller for as long as the disk's queue is full, holds up
// only that thread; else by the caller as it names each file.
//
// Each file is opened only to be named (a pipe that took a regular file's place since
// is not waited on) and closed by the caller: with a thread, once its hint was given
// and the slot it took is taken again, so up to job_ring::SLOTS_MAX more files stay
// open while the walk opens its own, and only where the descriptors leave plenty;
// without one, at once. Ending waits for the hints in hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "export/job_ring.h"
#include "platform/data_directory.h"
#include "platform/system.h"

class read_ahead_hints final : job_ring::work {
public:
    // With a thread where `own_thread` and the system gives one (its stack and the
    // ring's state are all it takes: so make this before the export).
    read_ahead_hints(platform::system& system, bool own_thread) noexcept;
    ~read_ahead_hints();
    read_ahead_hints(const read_ahead_hints&) = delete;
    read_ahead_hints& operator=(const read_ahead_hints&) = delete;

    // Names the first `bytes` of `name` in `directory` to the system, a regular file the
    // caller found there. A file whose first byte is in the page cache already is taken
    // to be there whole and not named: true then, and where the system takes no hints.
    // Only a hint: no failure is told, since none changes what is read.
    bool name(platform::data_directory& directory, std::string_view name, std::uint64_t bytes) noexcept;

private:
    void format(std::size_t slot) override;
    bool write(std::size_t) override { return true; }

    platform::system& system_;
    std::optional<job_ring> ring_;
    platform::native_handle files_[job_ring::SLOTS_MAX] = {platform::NO_HANDLE, platform::NO_HANDLE,
                                                           platform::NO_HANDLE, platform::NO_HANDLE};
    std::uint64_t bytes_[job_ring::SLOTS_MAX] = {};
};

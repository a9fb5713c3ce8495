// The export file's writer: security heading lines and the quote lines of raw price
// records.
//
// Lines are "S <issue name>", "T <symbol>" and "Q <date> <close>" (export_job.h gives
// their bytes: every LF written as CR LF, the numbers by the number rule). What is added
// is collected in jobs, cut at points fixed by what was added, and the jobs go through
// an ordered job ring (job_ring.h): formatted on the ring's workers, or by the caller
// where there are fewer than two, and written through the system seam in order. The
// first refused write or close is remembered, nothing is written after it, and failed()
// and close() report it.
//
// Every need of the writer is obtained by its constructor, before there is a file to
// write to: the jobs and the workers with their stacks. Where not all of it can be had
// it makes do with less: first a job, then a second and the workers, then the jobs
// beyond two (a worker's stack is small, and overlap gives more than jobs waiting in
// line); at the least one job and no worker (the caller formats and writes each job
// itself).
//
// When a refusal becomes known (this is the one place that says it): without a worker
// at the very write, as a single-threaded writer would; with workers, when the job
// jobs() after the refused one is begun (or at close()), that is after at most jobs()
// jobs of lines have been taken and dropped. A write holds whole blocks of 64 KiB but
// the last: the lines of a job's last bytes are written, or refused, with the next
// job's, so LINES_TAKEN_AFTER_REFUSAL lines at most are taken after a refused line.
// The moment depends only on where in the output the refusal happened and on the jobs
// obtained, never on thread timing, so the caller's messages stay the same run after
// run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "export/export_job.h"
#include "export/job_ring.h"
#include "platform/system.h"

class export_writer {
public:
    static constexpr std::size_t JOB_LINES = export_job::LINES;
    static constexpr std::size_t JOB_TEXT_BYTES = export_job::TEXT_BYTES; // heading bytes a job holds, as given
    static constexpr std::size_t JOBS = job_ring::SLOTS_MAX;              // at most
    static constexpr unsigned WORKERS_MAX = job_ring::WORKERS_MAX;
    // The largest record taken as it is; a caller shortens a larger one to its two values.
    static constexpr std::size_t RECORD_BYTES_MAX = export_job::RECORD_BYTES_MAX;

    // Obtains every need (see above) from `system`, with up to `workers` threads; the
    // writes go through it. Never throws: where not even one job can be had,
    // has_buffer() and failed() tell it and nothing is ever written.
    explicit export_writer(platform::system& system, unsigned workers = 1);

    // The same, writing to `file` at once (see start).
    export_writer(platform::system& system, platform::native_handle file, unsigned workers = 1,
                  bool regular_file = false);

    ~export_writer();
    export_writer(const export_writer&) = delete;
    export_writer& operator=(const export_writer&) = delete;

    bool has_buffer() const;
    // The jobs and the workers obtained: what a refusal's delay depends on.
    std::size_t jobs() const;
    unsigned workers() const;

    // Writes to `file` from now on, which must be open for writing; the writer owns it
    // and closes it in close() (or in its destructor, unchecked), where it has a buffer
    // (has_buffer(); else the caller keeps it). Called once, before anything is written.
    // Where `regular_file`, the file's blocks are given ahead of the writes
    // (system::give_blocks_ahead) and those past its end let go in close() (by
    // truncating it to what was written); a refused hint changes nothing, and a
    // refused letting go fails close().
    void start(platform::native_handle file, bool regular_file);

    // Appends "S <issue_name>\nT <symbol>\n" (the line ends translated when written).
    void write_security_lines(std::string_view issue_name, std::string_view symbol);

    // Room in the writer's memory for whole records of `layout` (record_bytes at most
    // RECORD_BYTES_MAX), at least one: records read into it are taken with add_records,
    // one quote line each. Empty once a refused write is known.
    std::span<unsigned char> record_room(const record_layout& layout);
    // Takes `count` records at `first`, within the room just given.
    void add_records(const unsigned char* first, std::size_t count, const record_layout& layout);

    // True once a refused write is known (see above); the lines after it are dropped.
    bool failed() const { return failed_; }

    // Writes out what is left, lets the blocks given past the end go and closes the
    // file. False if any write, the letting go or the close failed at any time.
    // Idempotent.
    bool close();

    // At most this many quote lines (with the heading lines among them) are taken after
    // the line where a refused write happened, before failed() tells it: the jobs in
    // flight, and the lines of the jobs before that a write carries in front of its
    // job's (the writes are whole blocks).
    static constexpr std::size_t CARRIED_LINES_MAX = 16384;
    static constexpr std::size_t LINES_TAKEN_AFTER_REFUSAL = JOBS * JOB_LINES + CARRIED_LINES_MAX;

private:
    struct pipeline;
    struct pipeline_deleter {
        void operator()(pipeline* p) const;
    };
    void hand_over();

    std::unique_ptr<pipeline, pipeline_deleter> pipeline_; // nullptr where no job could be had
    export_job* filling_ = nullptr;
    bool failed_ = false; // the caller's knowledge of a refusal
};

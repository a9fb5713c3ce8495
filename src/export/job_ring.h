// An ordered job ring: jobs filled by one caller in output order, turned into bytes on
// several threads and written strictly in that order. It knows no format: what a job
// holds, how it becomes bytes and where they go are the owner's (job_ring::work).
//
// The rules, all of them:
// - Jobs are numbered from 0 in output order; job n lives in slot n & (slots - 1), the
//   slot count a power of two. The owner holds each slot's memory.
// - Each slot has one state: free -> filled -> formatting -> formatted -> writing -> free.
//   Three counters say who is next: next_fill (the job the caller fills), next_format
//   (the oldest job not taken to format) and next_write (the oldest not written). States
//   and counters change under one mutex; format and write run with it let go.
// - The workers are identical (0 to WORKERS_MAX). A worker takes the job at next_format
//   where it is filled and formats it. Where the job at next_write is then formatted,
//   it writes that job and every following one already formatted, one after another:
//   whichever thread holds the oldest formatted job writes, so one thread writes at a
//   time and jobs go out in order.
// - The caller fills and hands over. It formats only where there are fewer than two
//   workers: with none it formats and writes each job as it hands it over; with one it
//   formats the job at next_format while it waits for a slot, and leaves the write to
//   the worker.
// - Plain predicate waits on two conditions. The workers wait for a filled job at
//   next_format, a formatted one at next_write, or the end; they are notified where
//   that turns from none to some: a hand-over onto no filled job waiting, a worker
//   taking a job and leaving another filled, the caller formatting the job at
//   next_write. The caller waits for the slot of next_fill to be free (or, finishing,
//   for every job written) and is notified only by the write that frees such a slot.
// - A refusal: the first job whose write is refused is kept (refused_from) and no job
//   after it is written; each is freed as its turn comes (dropped). The caller learns it
//   when it begins job n with refused_from + slots <= n, that is when the slot's job
//   before is free, or at finish(): a point fixed by the job where the write was
//   refused and the slot count, never by thread timing. Without workers it is the very
//   write.
// - Every need is obtained before the first job: the constructor starts the workers
//   (fewer where not all can be had, down to none) and widen() adds slots before the
//   first hand-over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/system.h"

class job_ring {
public:
    static constexpr std::size_t SLOTS_MAX = 4;
    static constexpr unsigned WORKERS_MAX = 3;

    // What the jobs are. format and write are called with no lock held; format on any
    // thread, for jobs of different slots at once; write one job at a time, in order.
    class work {
    public:
        virtual void format(std::size_t slot) = 0;
        virtual bool write(std::size_t slot) = 0; // false: refused
    protected:
        ~work() = default;
    };

    // How the workers are started. The export's formatting workers are kept off the
    // caller's processor (started where it runs, the first could stay there for the
    // whole run, the two taking turns while another processor idles); a worker that
    // mostly waits on the system is left where the system places it, since kept off
    // one processor it only has fewer to wait on where every one is busy.
    struct worker_start {
        std::size_t stack_bytes;
        bool off_callers_processor;
    };
    // A worker that only formats into the owner's memory and writes it: a small stack is
    // plenty, where the system's default reserves megabytes of address space for each.
    static constexpr worker_start FORMATTING_WORKERS{256 * 1024, true};

    // `slots`: a power of two up to SLOTS_MAX; at most `workers` threads are started
    // (none where slots is 1: a job in flight needs a second for the caller to fill).
    // Where none could be started the ring uses one slot (slots() tells it) and the
    // owner may let the others' memory go. Job 0 is being filled from now on, in slot 0.
    // Never throws.
    job_ring(platform::system& system, work& jobs, std::size_t slots, unsigned workers,
             worker_start start = FORMATTING_WORKERS);
    ~job_ring(); // the jobs handed over are written (or dropped), then the workers end
    job_ring(const job_ring&) = delete;
    job_ring& operator=(const job_ring&) = delete;

    std::size_t slots() const { return slot_count_; }
    unsigned workers() const { return worker_count_; }

    // Only before the first hand-over: uses `slots` slots from now on (a power of two,
    // not fewer than now, at most SLOTS_MAX); nothing changes without workers.
    void widen(std::size_t slots);

    // The slot of the job being filled.
    std::size_t filling() const { return next_fill_ & (slot_count_ - 1); }

    // Hands the job being filled over and begins the next, once its slot is free. False
    // once a refused write is known (see above): then nothing more is to be filled.
    bool hand_over();

    // Hands the job being filled over where `hand_over_last`, waits until every job is
    // written and ends the workers. False where any write was refused. Once only.
    bool finish(bool hand_over_last);

private:
    enum class state : unsigned char { free, filled, formatting, formatted, writing };
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    bool format_waiting() const { return states_[next_format_ & (slot_count_ - 1)] == state::filled; }
    bool write_waiting() const { return states_[next_write_ & (slot_count_ - 1)] == state::formatted; }
    bool refusal_known_at(std::size_t job) const { return refused_from_ != NONE && refused_from_ + slot_count_ <= job; }

    void publish_filled();
    void format_next(std::unique_lock<std::mutex>& lock);
    void write_in_order(std::unique_lock<std::mutex>& lock);
    void wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t job);
    void run_worker();
    void stop_workers();

    platform::system& system_;
    work& jobs_;
    std::size_t slot_count_;
    std::mutex mutex_;
    std::condition_variable work_waiting_; // the workers
    std::condition_variable slot_freed_;   // the caller
    state states_[SLOTS_MAX] = {};
    std::size_t next_fill_ = 0;
    std::size_t next_format_ = 0;
    std::size_t next_write_ = 0;
    std::size_t refused_from_ = NONE;
    bool stopping_ = false;
    platform::thread threads_[WORKERS_MAX];
    unsigned worker_count_ = 0;
};

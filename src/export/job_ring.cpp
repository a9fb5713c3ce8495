#include "export/job_ring.h"

#include <cassert>

namespace {

[[maybe_unused]] constexpr bool power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

job_ring::job_ring(platform::system& system, work& jobs, std::size_t slots, unsigned workers, worker_start start)
    : system_(system), jobs_(jobs), slot_count_(slots)
{
    assert(power_of_two(slots) && slots <= SLOTS_MAX);
    const unsigned wanted = slots < 2 ? 0 : workers < WORKERS_MAX ? workers : WORKERS_MAX;
    while (worker_count_ < wanted &&
           system_
               .start_thread(
                   threads_[worker_count_], [](void* self) { static_cast<job_ring*>(self)->run_worker(); }, this,
                   start.stack_bytes)
               .ok()) {
        if (worker_count_ == 0 && start.off_callers_processor)
            system_.keep_off_callers_processor(threads_[0]);
        const std::lock_guard<std::mutex> lock(mutex_);
        ++worker_count_;
    }
    if (worker_count_ == 0)
        slot_count_ = 1; // the caller fills, formats and writes one job at a time
}

job_ring::~job_ring() { stop_workers(); }

void job_ring::widen(std::size_t slots)
{
    assert(power_of_two(slots) && slots >= slot_count_ && slots <= SLOTS_MAX);
    if (worker_count_ == 0)
        return; // one slot is all the caller alone uses
    const std::lock_guard<std::mutex> lock(mutex_);
    assert(next_fill_ == 0 && "before the first hand-over");
    slot_count_ = slots;
}

bool job_ring::hand_over()
{
    if (worker_count_ == 0) {
        // The caller alone: the job is formatted and written (or dropped) at once.
        const std::size_t slot = filling();
        jobs_.format(slot);
        if (refused_from_ == NONE && !jobs_.write(slot))
            refused_from_ = next_fill_;
        ++next_fill_;
        return !refusal_known_at(next_fill_);
    }
    publish_filled();
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_fill_ >= slot_count_)
        wait_until_written(lock, next_fill_ - slot_count_);
    return !refusal_known_at(next_fill_);
}

// The job being filled goes to the workers; one is woken where none had a filled job
// waiting (any other is busy with one, or is woken by the worker that takes it).
void job_ring::publish_filled()
{
    bool none_waiting;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        none_waiting = next_format_ == next_fill_;
        states_[filling()] = state::filled;
        ++next_fill_;
    }
    if (none_waiting)
        work_waiting_.notify_one();
}

// Until job `job` is written: with fewer than two workers the caller formats what waits
// to be formatted meanwhile, otherwise it only waits.
void job_ring::wait_until_written(std::unique_lock<std::mutex>& lock, std::size_t job)
{
    while (next_write_ <= job) {
        if (worker_count_ < 2 && format_waiting()) {
            format_next(lock);
            if (write_waiting()) {
                lock.unlock();
                work_waiting_.notify_one();
                lock.lock();
            }
            continue;
        }
        slot_freed_.wait(lock);
    }
}

// Takes the job at next_format, which is filled, and formats it with the lock let go.
void job_ring::format_next(std::unique_lock<std::mutex>& lock)
{
    const std::size_t slot = next_format_++ & (slot_count_ - 1);
    states_[slot] = state::formatting;
    const bool more = format_waiting();
    lock.unlock();
    if (more)
        work_waiting_.notify_one();
    jobs_.format(slot);
    lock.lock();
    states_[slot] = state::formatted;
}

// Writes the job at next_write and each following one while they are formatted. Only
// the thread that finds the job at next_write formatted takes it, so there is one
// writer at a time. After a refusal the jobs are dropped unwritten.
void job_ring::write_in_order(std::unique_lock<std::mutex>& lock)
{
    while (write_waiting()) {
        const std::size_t job = next_write_;
        const std::size_t slot = job & (slot_count_ - 1);
        states_[slot] = state::writing;
        const bool dropped = refused_from_ != NONE;
        lock.unlock();
        const bool written = dropped || jobs_.write(slot);
        lock.lock();
        if (!written)
            refused_from_ = job;
        states_[slot] = state::free;
        ++next_write_;
        // The caller waits for this slot to begin a job, or for the last job at the end.
        if (job + slot_count_ == next_fill_ || job + 1 == next_fill_) {
            lock.unlock();
            slot_freed_.notify_one();
            lock.lock();
        }
    }
}

void job_ring::run_worker()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!format_waiting() && !write_waiting()) {
            if (stopping_)
                return;
            work_waiting_.wait(lock);
        }
        if (format_waiting())
            format_next(lock);
        write_in_order(lock);
    }
}

bool job_ring::finish(bool hand_over_last)
{
    if (worker_count_ == 0) {
        if (hand_over_last)
            static_cast<void>(hand_over());
        return refused_from_ == NONE;
    }
    if (hand_over_last)
        publish_filled();
    bool refused;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (next_fill_ > 0)
            wait_until_written(lock, next_fill_ - 1);
        refused = refused_from_ != NONE;
    }
    stop_workers();
    return !refused;
}

void job_ring::stop_workers()
{
    if (worker_count_ == 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_waiting_.notify_all();
    for (unsigned w = 0; w < worker_count_; ++w)
        system_.join_thread(threads_[w]);
    worker_count_ = 0;
}

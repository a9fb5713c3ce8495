#include "export/export_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <span>

#include "export/number_format.h"
#include "platform/platform.h"

namespace {

// How long a waiting thread watches for a change before it sleeps: the time of a few
// jobs' formatting or writing.
constexpr std::chrono::microseconds WATCH_BEFORE_SLEEP{1000};

// A hint to the processor that this is a wait loop (less power, the other hardware
// thread of the core runs freer).
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// One piece of the output: the values of its quote lines and the heading-line bytes
// between them, then, once formatted, its text.
struct export_writer::job {
    static constexpr std::size_t TEXT_BYTES = 16 * 1024;
    static constexpr std::size_t TEXT_RUNS = 256;
    static constexpr std::size_t OUTPUT_BYTES = JOB_LINES * QUOTE_LINE_MAX + TEXT_BYTES;

    // Heading-line bytes up to text_end (from the end of the run before) go before the
    // quote line numbered before_line.
    struct text_run {
        std::size_t before_line;
        std::size_t text_end;
    };

    std::unique_ptr<quote_values[]> lines;
    std::unique_ptr<char[]> text;
    std::unique_ptr<text_run[]> runs;
    std::unique_ptr<char[]> output;
    std::size_t line_count = 0;
    std::size_t text_bytes = 0;
    std::size_t run_count = 0;
    std::size_t output_bytes = 0;
    bool formatted = false; // under the writer's mutex once handed over
    bool refused = false;   // not written: its write, or one before it, was refused

    bool allocate()
    {
        lines.reset(new (std::nothrow) quote_values[JOB_LINES]);
        text.reset(new (std::nothrow) char[TEXT_BYTES]);
        runs.reset(new (std::nothrow) text_run[TEXT_RUNS]);
        output.reset(new (std::nothrow) char[OUTPUT_BYTES]);
        return lines && text && runs && output;
    }

    bool empty() const { return line_count == 0 && text_bytes == 0; }

    void clear()
    {
        line_count = text_bytes = run_count = output_bytes = 0;
        formatted = refused = false;
    }

    // Room for two more text bytes before the next quote line.
    bool has_text_room() const
    {
        const bool run_open = run_count > 0 && runs[run_count - 1].before_line == line_count;
        return text_bytes + 2 <= TEXT_BYTES && (run_open || run_count < TEXT_RUNS);
    }

    // Every LF becomes CR LF, whether it ends a line or stands inside a text; no other
    // byte changes, so a CR in a text stays as it is. Needs has_text_room().
    void append_text_byte(char c)
    {
        if (run_count == 0 || runs[run_count - 1].before_line != line_count)
            runs[run_count++] = {line_count, text_bytes};
        if (c == '\n')
            text[text_bytes++] = '\r';
        text[text_bytes++] = c;
        runs[run_count - 1].text_end = text_bytes;
    }

    void format()
    {
        char* out = output.get();
        std::size_t line = 0;
        std::size_t text_at = 0;
        for (const text_run& run : std::span(runs.get(), run_count)) {
            out = append_quote_lines(out, lines.get() + line, run.before_line - line);
            line = run.before_line;
            std::memcpy(out, text.get() + text_at, run.text_end - text_at);
            out += run.text_end - text_at;
            text_at = run.text_end;
        }
        out = append_quote_lines(out, lines.get() + line, line_count - line);
        output_bytes = static_cast<std::size_t>(out - output.get());
    }
};

export_writer::export_writer() : jobs_(new (std::nothrow) job[JOBS])
{
    if (jobs_ && !std::all_of(jobs_.get(), jobs_.get() + JOBS, [](job& j) { return j.allocate(); }))
        jobs_.reset();
    failed_ = jobs_ == nullptr;
    filling_ = jobs_.get();
}

export_writer::export_writer(std::FILE* file, unsigned processors) : export_writer() { start(file, processors); }

void export_writer::start(std::FILE* file, unsigned processors)
{
    file_ = file;
    if (failed_)
        return;
    try {
        writer_thread_ = std::thread(&export_writer::write_jobs, this);
        // Started where the caller runs, it could stay there for the whole run, the two
        // taking turns on one processor: on two processors that made runs take 70 ms
        // instead of 55 ms here, one time in two. Formatting threads measured better
        // left to the system.
        platform::keep_off_callers_processor(writer_thread_);
    } catch (...) {
        // No thread (std::system_error, or no memory for its state): the caller's thread
        // formats and writes each job itself, which only costs the overlap.
        return;
    }
    const unsigned formatters = processors > 2 ? std::min(processors - 2, FORMATTERS_MAX) : 0;
    try {
        formatters_.reserve(formatters);
        while (formatters_.size() < formatters)
            formatters_.emplace_back(&export_writer::format_jobs, this);
    } catch (...) {
        // Fewer formatters: the writer's thread and the caller format the rest.
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    formatting_threads_ = formatters_.size();
}

export_writer::~export_writer()
{
    stop_threads();
    if (file_ != nullptr)
        std::fclose(file_);
}

void export_writer::write_security_lines(std::string_view issue_name, std::string_view symbol)
{
    append_text("S ");
    append_text(issue_name);
    append_text("\nT ");
    append_text(symbol);
    append_text("\n");
}

void export_writer::append_text(std::string_view text)
{
    if (failed_)
        return;
    for (const char c : text) {
        if (!filling_->has_text_room()) {
            hand_over();
            if (failed_)
                return;
        }
        filling_->append_text_byte(c);
    }
}

void export_writer::write_quote_lines(const quote_values* lines, std::size_t count)
{
    while (count > 0) {
        const std::span<quote_values> room = quote_line_room(count);
        if (room.empty())
            return;
        std::copy(lines, lines + room.size(), room.begin());
        add_quote_lines(room.size());
        lines += room.size();
        count -= room.size();
    }
}

std::span<quote_values> export_writer::quote_line_room(std::size_t wanted)
{
    if (!failed_ && filling_->line_count == JOB_LINES)
        hand_over();
    if (failed_)
        return {};
    const std::size_t free_lines = JOB_LINES - filling_->line_count;
    return {filling_->lines.get() + filling_->line_count, std::min(wanted, free_lines)};
}

void export_writer::add_quote_lines(std::size_t count) { filling_->line_count += count; }

void export_writer::hand_over()
{
    if (!writer_thread_.joinable()) {
        filling_->format();
        const std::size_t bytes = filling_->output_bytes;
        failed_ = file_ == nullptr || std::fwrite(filling_->output.get(), 1, bytes, file_) != bytes;
        filling_->clear();
        return;
    }
    publish_filling();
    ++filling_number_;
    begin_job();
}

// The job being filled goes to the threads.
void export_writer::publish_filling()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++handed_over_;
        note_change();
    }
    work_.notify_one();
}

// Waiting for the job's memory, the caller formats what is there to format: that is its
// share of the work where the processors are few.
void export_writer::begin_job()
{
    job& next = jobs_[filling_number_ % JOBS];
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_number_ >= JOBS)
        help_until_written(lock, filling_number_ - JOBS + 1);
    if (next.refused)
        failed_ = true;
    lock.unlock();
    next.clear();
    filling_ = &next;
}

// Until the jobs numbered below `jobs` are written, formats what there is to format and
// otherwise waits.
void export_writer::help_until_written(std::unique_lock<std::mutex>& lock, std::size_t jobs)
{
    while (written_ < jobs) {
        if (!format_one_claimed(lock))
            wait_for_change(lock, room_);
    }
}

// Formats the oldest job that no thread has taken, if there is one; the lock is let go
// meanwhile.
bool export_writer::format_one_claimed(std::unique_lock<std::mutex>& lock)
{
    if (claimed_ == handed_over_)
        return false;
    job& taken = jobs_[claimed_++ % JOBS];
    lock.unlock();
    taken.format();
    lock.lock();
    taken.formatted = true;
    note_change();
    work_.notify_all(); // the writer's thread may be waiting for this very job
    return true;
}

// A thread that waits for another mostly waits a fraction of a job's time. Put to sleep,
// it is woken up late: on a virtual machine an idle processor can take hundreds of
// microseconds to run again. And a thread woken by another is often moved to the
// other's processor, behind it, while its own stays idle: traced on two processors,
// the caller and the writer's thread then took turns on one processor for the rest of
// the run. So a waiting thread first watches for a change for a while, then sleeps.
// Where only the caller's and the writer's threads run (two processors), it yields
// while it watches, so that it never holds a processor the other could use.
// Called and returning with the lock held.
void export_writer::wait_for_change(std::unique_lock<std::mutex>& lock, std::condition_variable& wake)
{
    const std::size_t seen = changes_.load(std::memory_order_relaxed);
    const bool yield_while_watching = formatting_threads_ == 0;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + WATCH_BEFORE_SLEEP;
    for (unsigned round = 1;; ++round) {
        if (changes_.load(std::memory_order_acquire) != seen)
            break;
        if (yield_while_watching)
            std::this_thread::yield();
        else
            pause_briefly();
        if ((yield_while_watching || round % 64 == 0) && std::chrono::steady_clock::now() >= until)
            break;
    }
    lock.lock();
    // A change after this check comes with a notification, which the wait cannot miss.
    if (changes_.load(std::memory_order_relaxed) == seen)
        wake.wait(lock);
}

void export_writer::write_jobs()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        job& oldest = jobs_[written_ % JOBS];
        if (written_ < handed_over_ && oldest.formatted) {
            // Through the stream, as every other write of the export. Nothing is written
            // after a refused write: the jobs after it are dropped.
            const bool dropped = write_refused_;
            lock.unlock();
            const bool written =
                !dropped && std::fwrite(oldest.output.get(), 1, oldest.output_bytes, file_) == oldest.output_bytes;
            lock.lock();
            write_refused_ = !written;
            oldest.refused = !written;
            ++written_;
            note_change();
            room_.notify_one();
            continue;
        }
        // With formatting threads, writing alone keeps this thread busy: the writes are
        // the one part of the work that cannot be shared.
        if ((formatting_threads_ == 0 || stopping_) && format_one_claimed(lock))
            continue;
        if (stopping_ && written_ == handed_over_)
            return;
        wait_for_change(lock, work_);
    }
}

void export_writer::format_jobs()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (format_one_claimed(lock))
            continue;
        if (stopping_)
            return;
        wait_for_change(lock, work_);
    }
}

// Lets the writer's thread write every job handed over, then ends the threads.
void export_writer::stop_threads()
{
    if (!writer_thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        note_change();
    }
    work_.notify_all();
    writer_thread_.join();
    for (std::thread& formatter : formatters_)
        formatter.join();
    formatters_.clear();
}

bool export_writer::close()
{
    if (file_ == nullptr)
        return !failed_;
    if (!failed_ && !filling_->empty()) {
        if (writer_thread_.joinable())
            publish_filling();
        else
            hand_over(); // formats and writes it here
    }
    if (writer_thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        help_until_written(lock, handed_over_);
        if (write_refused_)
            failed_ = true;
    }
    stop_threads();
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

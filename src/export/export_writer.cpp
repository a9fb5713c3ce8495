#include "export/export_writer.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>

#include "export/number_format.h"
#include "platform/memory.h"
#include "platform/platform.h"

namespace {

// The threads only format into memory of the writer and call fwrite on an unbuffered
// stream: a small stack is plenty, where the system's default reserves megabytes of
// address space for each.
constexpr std::size_t THREAD_STACK_BYTES = 256 * 1024;

// One piece of the output: the values of its quote lines and the heading-line bytes
// between them, then, once formatted, its text.
struct job {
    static constexpr std::size_t LINES = export_writer::JOB_LINES;
    static constexpr std::size_t TEXT_BYTES = export_writer::JOB_TEXT_BYTES;
    static constexpr std::size_t TEXT_RUNS = 256;
    static constexpr std::size_t OUTPUT_BYTES = LINES * QUOTE_LINE_MAX + TEXT_BYTES;

    // Heading-line bytes up to text_end (from the end of the run before) go before the
    // quote line numbered before_line.
    struct text_run {
        std::size_t before_line;
        std::size_t text_end;
    };

    platform::obtained_array<quote_values> lines;
    platform::obtained_array<char> text;
    platform::obtained_array<text_run> runs;
    platform::obtained_array<char> output;
    std::size_t line_count = 0;
    std::size_t text_bytes = 0;
    std::size_t run_count = 0;
    std::size_t output_bytes = 0;
    bool formatted = false; // under the pipeline's mutex once handed over
    bool refused = false;   // not written: its write, or one before it, was refused

    bool allocate()
    {
        lines = platform::obtain_array<quote_values>(LINES);
        text = platform::obtain_array<char>(TEXT_BYTES);
        runs = platform::obtain_array<text_run>(TEXT_RUNS);
        output = platform::obtain_array<char>(OUTPUT_BYTES);
        return lines && text && runs && output;
    }

    void release()
    {
        lines.reset();
        text.reset();
        runs.reset();
        output.reset();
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

} // namespace

// The jobs, the threads and what they share. Jobs are numbered in output order, each
// using the memory of jobs[number % job_count]: those below handed_over are complete,
// below claimed taken by a thread to format, below written written (or dropped after a
// refusal) and free again.
struct export_writer::pipeline {
    job jobs[JOBS];
    std::size_t job_count = 0;
    std::FILE* file = nullptr; // set by start, before any job is handed over

    // The caller's side.
    job* filling = nullptr; // the next job of the output
    std::size_t filling_number = 0;
    std::size_t room_lines = 0; // handed out by quote_line_room, not yet added

    // Under mutex, each kind of wait on a condition of its own, so that a notification
    // wakes the thread it is meant for.
    std::mutex mutex;
    std::condition_variable work_to_do;  // the threads: a job to format or to write
    std::condition_variable job_written; // the caller, for a job's memory
    std::size_t handed_over = 0;
    std::size_t claimed = 0;
    std::size_t written = 0;
    bool writing = false;        // a thread writes the oldest jobs, the lock let go
    unsigned sleeping = 0;       // threads waiting on work_to_do
    bool wake_pending = false;   // one of them is notified and has not run yet
    bool caller_waiting = false; // on job_written
    bool write_refused = false;
    bool stopping = false;

    platform::thread writer_thread;
    bool has_writer_thread = false;
    platform::thread formatter_threads[FORMATTERS_MAX];
    unsigned formatter_count = 0;

    bool obtain(threads wanted);
    void stop_threads();

    void hand_over(bool& failed);
    void publish_filling();
    void begin_job(bool& failed);
    void help_until_written(std::unique_lock<std::mutex>& lock, std::size_t jobs_written);
    bool format_one_unclaimed(std::unique_lock<std::mutex>& lock);
    void write_formatted(std::unique_lock<std::mutex>& lock);
    bool take_wake();
    bool oldest_to_write() const;
    void work();
};

// At least one job; then, where memory allows, the writer's thread with a second job,
// the formatting threads, and the other jobs. Threads come before the jobs beyond two:
// a thread's stack is small, and overlap gives more than jobs waiting in line.
bool export_writer::pipeline::obtain(threads wanted)
{
    if (!jobs[0].allocate())
        return false;
    job_count = 1;
    filling = &jobs[0];
    if (wanted.single_threaded)
        return true;
    if (!jobs[1].allocate()) {
        jobs[1].release(); // the part of it that was obtained
        return true;
    }
    job_count = 2;
    has_writer_thread = platform::start_thread(
        writer_thread, [](void* self) { static_cast<pipeline*>(self)->work(); }, this, THREAD_STACK_BYTES);
    if (!has_writer_thread) {
        jobs[1].release(); // the caller alone uses one
        job_count = 1;
        return true;
    }
    // Started where the caller runs, it could stay there for the whole run, the two
    // taking turns on one processor while another idles. Formatting threads measured
    // better left to the system.
    platform::keep_off_callers_processor(writer_thread);
    const unsigned formatters_wanted = std::min(wanted.formatters, FORMATTERS_MAX);
    while (formatter_count < formatters_wanted &&
           platform::start_thread(
               formatter_threads[formatter_count], [](void* self) { static_cast<pipeline*>(self)->work(); },
               this, THREAD_STACK_BYTES)) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++formatter_count;
    }
    // The threads are running: what they read is changed under the mutex.
    while (job_count < JOBS && jobs[job_count].allocate()) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++job_count;
    }
    if (job_count < JOBS)
        jobs[job_count].release();
    return true;
}

void export_writer::pipeline_deleter::operator()(pipeline* p) const { platform::destroy_and_free<pipeline>()(p); }

export_writer::export_writer(threads wanted) : pipeline_(platform::obtain<pipeline>().release())
{
    if (pipeline_ && !pipeline_->obtain(wanted))
        pipeline_.reset();
    failed_ = pipeline_ == nullptr;
}

export_writer::export_writer(std::FILE* file, threads wanted) : export_writer(wanted) { start(file); }

export_writer::~export_writer()
{
    if (pipeline_ == nullptr)
        return;
    pipeline_->stop_threads();
    if (pipeline_->file != nullptr)
        std::fclose(pipeline_->file);
}

bool export_writer::has_buffer() const { return pipeline_ != nullptr; }
std::size_t export_writer::jobs() const { return pipeline_ ? pipeline_->job_count : 0; }
bool export_writer::has_writer_thread() const { return pipeline_ && pipeline_->has_writer_thread; }
unsigned export_writer::formatters() const { return pipeline_ ? pipeline_->formatter_count : 0; }

void export_writer::start(std::FILE* file)
{
    if (pipeline_ == nullptr) {
        if (file != nullptr)
            std::fclose(file); // nothing is ever written to it
        return;
    }
    assert(pipeline_->file == nullptr && "start is called once");
    pipeline_->file = file;
}

void export_writer::write_security_lines(std::string_view issue_name, std::string_view symbol)
{
    for (const std::string_view text : {std::string_view("S "), issue_name, std::string_view("\nT "), symbol,
                                        std::string_view("\n")}) {
        for (const char c : text) {
            if (failed_)
                return;
            if (!pipeline_->filling->has_text_room()) {
                pipeline_->hand_over(failed_);
                if (failed_)
                    return;
            }
            pipeline_->filling->append_text_byte(c);
        }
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
    assert(wanted > 0);
    if (failed_)
        return {};
    pipeline& p = *pipeline_;
    if (p.filling->line_count == JOB_LINES) {
        p.hand_over(failed_);
        if (failed_)
            return {};
    }
    p.room_lines = std::min(wanted, JOB_LINES - p.filling->line_count);
    return {p.filling->lines.get() + p.filling->line_count, p.room_lines};
}

void export_writer::add_quote_lines(std::size_t count)
{
    pipeline& p = *pipeline_;
    assert(count <= p.room_lines && "no more lines than the room held");
    p.room_lines -= count;
    p.filling->line_count += count;
}

// Finishes the job being filled: hands it over, or formats and writes it at once
// without the writer's thread, then begins the next one.
void export_writer::pipeline::hand_over(bool& failed)
{
    if (!has_writer_thread) {
        filling->format();
        const std::size_t bytes = filling->output_bytes;
        failed = file == nullptr || std::fwrite(filling->output.get(), 1, bytes, file) != bytes;
        filling->clear();
        return;
    }
    publish_filling();
    ++filling_number;
    begin_job(failed);
}

// The job being filled goes to the threads, the first of them free to format it.
void export_writer::pipeline::publish_filling()
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++handed_over;
        wake = take_wake();
    }
    if (wake)
        work_to_do.notify_one();
}

// Begins the job after the one handed over, once its memory is free again, and learns
// then whether a write refused the job that used it before. Waiting, the caller formats
// what is there to format: that is its share of the work where the processors are few.
void export_writer::pipeline::begin_job(bool& failed)
{
    job& next = jobs[filling_number % job_count];
    std::unique_lock<std::mutex> lock(mutex);
    if (filling_number >= job_count)
        help_until_written(lock, filling_number - job_count + 1);
    if (next.refused)
        failed = true;
    lock.unlock();
    next.clear();
    filling = &next;
}

// Until the jobs numbered below `jobs_written` are written, formats what there is to
// format and otherwise waits. Only the caller hands jobs over, so while it waits there
// is nothing new to format. The caller writes nothing: a thread writes the oldest job
// the caller formatted.
void export_writer::pipeline::help_until_written(std::unique_lock<std::mutex>& lock, std::size_t jobs_written)
{
    while (written < jobs_written) {
        if (format_one_unclaimed(lock)) {
            if (oldest_to_write() && take_wake()) {
                lock.unlock();
                work_to_do.notify_one();
                lock.lock();
            }
            continue;
        }
        caller_waiting = true;
        job_written.wait(lock);
        caller_waiting = false;
    }
}

// Whether to wake a sleeping thread for new work: not while a notified one has yet to
// run, as that one takes whatever there is when it does. A second notification would
// wake no one sooner, and the C library's condition variable can make the notifier
// wait until the first notified thread has run, which under load is a time slice.
bool export_writer::pipeline::take_wake()
{
    if (sleeping == 0 || wake_pending)
        return false;
    wake_pending = true;
    return true;
}

bool export_writer::pipeline::oldest_to_write() const
{
    return !writing && written < handed_over && jobs[written % job_count].formatted;
}

// Formats the oldest job that no thread has taken, if there is one; the lock is let go
// meanwhile.
bool export_writer::pipeline::format_one_unclaimed(std::unique_lock<std::mutex>& lock)
{
    if (claimed == handed_over)
        return false;
    const std::size_t number = claimed++;
    job& taken = jobs[number % job_count];
    lock.unlock();
    taken.format();
    lock.lock();
    taken.formatted = true;
    return true;
}

// Writes the oldest jobs while they are formatted, unless another thread is at it.
// Through the stream, as every other write of the export. Nothing is written after a
// refused write: the jobs after it are dropped.
void export_writer::pipeline::write_formatted(std::unique_lock<std::mutex>& lock)
{
    while (oldest_to_write()) {
        job& oldest = jobs[written % job_count];
        const bool dropped = write_refused;
        writing = true;
        lock.unlock();
        const bool ok =
            !dropped && file != nullptr && std::fwrite(oldest.output.get(), 1, oldest.output_bytes, file) == oldest.output_bytes;
        lock.lock();
        writing = false;
        write_refused = !ok;
        oldest.refused = !ok;
        ++written;
        if (caller_waiting) {
            caller_waiting = false;
            job_written.notify_one();
        }
    }
}

// The writer's thread and the formatting threads alike: each formats the oldest job not
// taken, then writes the oldest jobs as far as they are formatted, so that the thread
// that formats the oldest job writes it and no thread is woken only to write.
void export_writer::pipeline::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (claimed == handed_over && !oldest_to_write() && !stopping) {
            ++sleeping;
            work_to_do.wait(lock);
            --sleeping;
            wake_pending = false;
        }
        const bool formatted = format_one_unclaimed(lock);
        write_formatted(lock);
        if (!formatted && stopping && claimed == handed_over && !oldest_to_write())
            return;
    }
}

// Lets the threads write every job handed over, then ends them.
void export_writer::pipeline::stop_threads()
{
    if (!has_writer_thread)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    work_to_do.notify_all();
    platform::join_thread(writer_thread);
    for (unsigned f = 0; f < formatter_count; ++f)
        platform::join_thread(formatter_threads[f]);
    has_writer_thread = false;
    formatter_count = 0;
}

bool export_writer::close()
{
    if (pipeline_ == nullptr || pipeline_->file == nullptr)
        return !failed_;
    pipeline& p = *pipeline_;
    if (!failed_ && !p.filling->empty()) {
        if (p.has_writer_thread)
            p.publish_filling();
        else
            p.hand_over(failed_); // formats and writes it here
    }
    if (p.has_writer_thread) {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.help_until_written(lock, p.handed_over);
        if (p.write_refused)
            failed_ = true;
    }
    p.stop_threads();
    if (std::fclose(p.file) != 0)
        failed_ = true;
    p.file = nullptr;
    return !failed_;
}

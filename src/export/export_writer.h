// The export file's writer: security heading lines and quote lines.
//
// Lines are "S <issue name>", "T <symbol>" and "Q <date> <close>", the date through the
// number rule with 0 decimals and width 6, the close with 6 decimals. Every line ends
// with CR LF on every platform; an LF byte inside a text is written as CR LF too, no
// other byte is changed.
//
// Output is collected in jobs: the values of up to JOB_LINES quote lines and the heading
// lines between them, cut at fixed points of the output. A job is formatted into text by
// whichever thread is free (a few formatting threads where the processors allow, else
// the writer's own thread, and the caller while it waits for room) and written by the
// writer's thread with fwrite on the stream, jobs in order. At most JOBS jobs are in
// flight. The first refused write or close is remembered, nothing is written after it,
// and failed() and close() report it.
//
// When a refusal becomes known: without the writer's thread (where none could be
// started) at the very write, as a single-threaded writer would; with it, when the job
// JOBS after the refused one is begun (or at close()), that is after at most JOBS jobs
// of lines have been taken and dropped. The moment depends only on where in the output
// the refusal happened, never on thread timing, so the caller's messages stay the same
// run after run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "export/number_format.h"

class export_writer {
public:
    static constexpr std::size_t JOB_LINES = 16384;
    static constexpr std::size_t JOBS = 4;
    // Formatting threads at most, besides the writer's and the caller's.
    static constexpr unsigned FORMATTERS_MAX = 2;

    // Obtains the jobs' memory, before there is a file to write to: a run that cannot
    // have it must fail before it empties the export. Never throws: where it cannot be
    // had, has_buffer() and failed() tell it and nothing is ever written.
    export_writer();

    // The same, writing to `file` at once (see start).
    explicit export_writer(std::FILE* file, unsigned processors = 1);

    bool has_buffer() const { return jobs_ != nullptr; }

    // Writes to `file` from now on, which must be open for binary writing (its
    // buffering is the opener's choice); the writer owns it and closes it in close()
    // (or in its destructor, unchecked). Called once, before anything is written.
    // Starts the writer's thread and, with `processors` above 2, up to FORMATTERS_MAX
    // formatting threads (one for each processor beyond the caller's and the writer's).
    // Where no thread can be started, the caller formats and writes each job itself.
    void start(std::FILE* file, unsigned processors = 1);
    ~export_writer();
    export_writer(const export_writer&) = delete;
    export_writer& operator=(const export_writer&) = delete;

    // Appends "S <issue_name>\nT <symbol>\n" with the line ends translated.
    void write_security_lines(std::string_view issue_name, std::string_view symbol);

    // Appends "Q <date> <close>\n" under the number rule for each pair of `lines`, in
    // order. The values are binary32, as every price record holds them; their texts are
    // those of the values widened to double.
    void write_quote_lines(const quote_values* lines, std::size_t count);

    // The same, with the values stored in the writer's memory directly: room for at least
    // one line and at most `wanted` (more than 0), to be filled from the front and then
    // taken with add_quote_lines. Empty once a refused write is known.
    std::span<quote_values> quote_line_room(std::size_t wanted);
    void add_quote_lines(std::size_t count);

    // True once a refused write is known (see above); the lines after it are dropped.
    bool failed() const { return failed_; }

    // Writes out what is left and closes the file. False if any write, or the close,
    // failed at any time. Idempotent.
    bool close();

    // At most this many quote lines (with the heading lines among them) are taken after
    // the line where a refused write happened, before failed() tells it.
    static constexpr std::size_t LINES_TAKEN_AFTER_REFUSAL = JOBS * JOB_LINES;

private:
    struct job;

    // Finishes the job being filled: hands it over, or formats and writes it at once
    // without the writer's thread, then begins the next one.
    void hand_over();
    // Begins the job after the one handed over, once its memory is free again, and
    // learns then whether a write refused the job that used it before.
    void begin_job();
    void publish_filling();
    void help_until_written(std::unique_lock<std::mutex>& lock, std::size_t jobs);
    void append_text(std::string_view text);
    bool format_one_claimed(std::unique_lock<std::mutex>& lock);
    void write_jobs();  // the writer's thread
    void format_jobs(); // a formatting thread
    void stop_threads();
    // Under mutex_: every change of the shared state below counts in changes_.
    void note_change() { changes_.fetch_add(1, std::memory_order_release); }
    void wait_for_change(std::unique_lock<std::mutex>& lock, std::condition_variable& wake);

    std::FILE* file_ = nullptr;
    std::unique_ptr<job[]> jobs_; // JOBS of them, reused in turn
    job* filling_ = nullptr;      // the caller's job, the next in the output
    std::size_t filling_number_ = 0;
    bool failed_ = false; // the caller's knowledge of a refusal

    // Shared with the threads, under mutex_. Jobs are numbered in output order: those
    // below handed_over_ are complete, below claimed_ taken by a formatter, below
    // written_ written (or dropped after a refusal) and free.
    std::mutex mutex_;
    std::condition_variable work_;   // a job was handed over or formatted, or stopping
    std::condition_variable room_;   // a job was written
    std::size_t handed_over_ = 0;
    std::size_t claimed_ = 0;
    std::size_t written_ = 0;
    bool write_refused_ = false;
    bool stopping_ = false;
    std::atomic<std::size_t> changes_{0};
    std::size_t formatting_threads_ = 0; // the formatters started, once all are
    std::thread writer_thread_; // not joinable where none could be started
    std::vector<std::thread> formatters_;
};

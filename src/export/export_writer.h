// The export file's writer: security heading lines and quote lines.
//
// Lines are "S <issue name>", "T <symbol>" and "Q <date> <close>", the date through the
// number rule with 0 decimals and width 6, the close with 6 decimals. Every line ends
// with CR LF on every platform; an LF byte inside a text is written as CR LF too, no
// other byte is changed.
//
// Output is collected in jobs: the values of up to JOB_LINES quote lines and the heading
// lines between them, cut at fixed points of the output. A job is formatted into text by
// whichever thread is free (the writer's thread, the formatting threads asked for, and
// the caller while it waits for room) and written with fwrite on the stream, jobs in
// order, by a thread of the writer: the one that formatted the oldest job, or for a job
// the caller formatted, one woken to write it. At most jobs() jobs are in flight. The
// first refused write or close is remembered, nothing is written after it, and failed()
// and close() report it.
//
// Every need of the writer is obtained by its constructor, before there is a file to
// write to: the jobs, and the threads with their stacks. Where not all of it can be had
// it makes do with less: fewer formatting threads, fewer jobs, and at the least one job
// and no thread at all (the caller formats and writes each job itself).
//
// When a refusal becomes known (this is the one place that says it): without the
// writer's thread at the very write, as a single-threaded writer would; with it, when the
// job jobs() after the refused one is begun (or at close()), that is after at most
// jobs() jobs of lines, LINES_TAKEN_AFTER_REFUSAL lines at most, have been taken and
// dropped. The moment depends only on where in the output the refusal happened and on
// the jobs obtained, never on thread timing, so the caller's messages stay the same run
// after run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "export/number_format.h"

// The threads an export writer starts besides the caller's: its writing thread and
// `formatters` formatting threads (at most export_writer::FORMATTERS_MAX), or none at all.
struct export_writer_threads {
    unsigned formatters = 0;
    bool single_threaded = false;
};

class export_writer {
public:
    static constexpr std::size_t JOB_LINES = 16384;
    static constexpr std::size_t JOB_TEXT_BYTES = 16 * 1024; // heading-line bytes a job holds
    static constexpr std::size_t JOBS = 4; // at most
    static constexpr unsigned FORMATTERS_MAX = 2;

    using threads = export_writer_threads;

    // Obtains every need (see above). Never throws: where not even one job can be had,
    // has_buffer() and failed() tell it and nothing is ever written.
    explicit export_writer(threads wanted = {});

    // The same, writing to `file` at once (see start).
    export_writer(std::FILE* file, threads wanted = {});

    ~export_writer();
    export_writer(const export_writer&) = delete;
    export_writer& operator=(const export_writer&) = delete;

    bool has_buffer() const;
    // The jobs and the threads obtained: what a refusal's delay depends on.
    std::size_t jobs() const;
    bool has_writer_thread() const;
    unsigned formatters() const;

    // Writes to `file` from now on, which must be open for binary writing (its
    // buffering is the opener's choice); the writer owns it and closes it in close()
    // (or in its destructor, unchecked). Called once, before anything is written.
    void start(std::FILE* file);

    // Appends "S <issue_name>\nT <symbol>\n" with the line ends translated.
    void write_security_lines(std::string_view issue_name, std::string_view symbol);

    // Appends "Q <date> <close>\n" under the number rule for each pair of `lines`, in
    // order. The values are binary32, as every price record holds them; their texts are
    // those of the values widened to double.
    void write_quote_lines(const quote_values* lines, std::size_t count);

    // The same, with the values stored in the writer's memory directly: room for at least
    // one line and at most `wanted` (more than 0), to be filled from the front and then
    // taken with add_quote_lines, at most as many as the room held. Empty once a refused
    // write is known.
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
    struct pipeline;
    struct pipeline_deleter {
        void operator()(pipeline* p) const;
    };
    std::unique_ptr<pipeline, pipeline_deleter> pipeline_; // nullptr where no job could be had
    bool failed_ = false;                 // the caller's knowledge of a refusal
};

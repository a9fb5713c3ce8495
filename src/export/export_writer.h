// The export file's writer: security heading lines and quote lines.
//
// Lines are "S <issue name>", "T <symbol>" and "Q <date> <close>", the date through the
// number rule with 0 decimals and width 6, the close with 6 decimals. Every line ends
// with CR LF on every platform; an LF byte inside a text is written as CR LF too, no
// other byte is changed.
//
// Output is collected in blocks of BUFFER_SIZE bytes. A thread of the writer's own
// writes each full block (fwrite on the stream, in order) while the caller fills the
// next one, so formatting and the system's copying of the bytes overlap. At most one
// block is being written while another is filled: handing over a full block first waits
// for the one before it. The first refused write or close is remembered, nothing is
// written after it, and failed() and close() report it.
//
// When a refusal becomes known: without the thread (where none could be started) at the
// very write, as a single-threaded writer would; with it, when the next full block is
// handed over (or at close()), that is after at most one more block of lines has been
// formatted and dropped. The moment depends only on where in the output the refusal
// happened, never on thread timing, so the caller's messages stay the same run after run.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "export/number_format.h"

class export_writer {
public:
    static constexpr std::size_t BUFFER_SIZE = 512 * 1024;

    // Obtains the buffers, before there is a file to write to: a run that cannot have
    // them must fail before it empties the export. Never throws: where they cannot be
    // had, has_buffer() and failed() tell it and nothing is ever written.
    export_writer();

    // The same, writing to `file` at once (see start).
    explicit export_writer(std::FILE* file);

    bool has_buffer() const { return capacity_ > 0; }

    // Writes to `file` from now on, which must be open for binary writing (its
    // buffering is the opener's choice); the writer owns it and closes it in close()
    // (or in its destructor, unchecked). Called once, before anything is written.
    // Starts the writing thread; where none can be started, the blocks are written by
    // the caller's thread.
    void start(std::FILE* file);
    ~export_writer();
    export_writer(const export_writer&) = delete;
    export_writer& operator=(const export_writer&) = delete;

    // Appends "S <issue_name>\nT <symbol>\n" with the line ends translated.
    void write_security_lines(std::string_view issue_name, std::string_view symbol);

    // Appends "Q <date> <close>\n" under the number rule for each pair of `lines`, in
    // order. The values are binary32, as every price record holds them; their texts are
    // those of the values widened to double.
    void write_quote_lines(const quote_values* lines, std::size_t count);

    void write_quote_line(float date, float close)
    {
        const quote_values line{date, close};
        write_quote_lines(&line, 1);
    }

    // True once a refused write is known (see above); the bytes after it are dropped.
    bool failed() const { return failed_; }

    // Writes out what is left and closes the file. False if any write, or the close,
    // failed at any time. Idempotent.
    bool close();

private:
    static_assert(QUOTE_LINE_MAX <= BUFFER_SIZE);

    std::size_t capacity_left() const { return capacity_ - used_; }
    void append_translated(std::string_view text);
    // Hands the filled block to the writing thread (or writes it) and takes the other one.
    void flush();
    // Waits until no block is being written; true where every write so far succeeded.
    bool wait_for_written_block();
    void stop_thread();
    void write_blocks(); // the writing thread's loop

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_; // the block the caller fills
    std::unique_ptr<char[]> spare_;  // the other: being written, or free
    std::size_t capacity_;           // BUFFER_SIZE, or 0 where the blocks could not be had
    std::size_t used_ = 0;
    bool failed_ = false; // the caller's knowledge of a refusal

    // Shared with the writing thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* pending_ = nullptr; // a block handed over and not yet written
    std::size_t pending_bytes_ = 0;
    bool write_refused_ = false; // a write has been refused; no block is handed over after it
    bool stopping_ = false;
    std::thread thread_; // not joinable where none could be started
};

// The export file's writer: security heading lines and quote lines.
//
// Lines are "S <issue name>", "T <symbol>" and "Q <date> <close>", the date through the
// number rule with 0 decimals and width 6, the close with 6 decimals. Every line ends
// with CR LF on every platform; an LF byte inside a text is written as CR LF too, no
// other byte is changed. Output is collected in one large buffer and written in big
// blocks; the first refused write or close is remembered and reported by failed() and
// close(), and nothing more is written after it.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "export/number_format.h"

class export_writer {
public:
    static constexpr std::size_t BUFFER_SIZE = 256 * 1024;

    // Obtains the buffer, before there is a file to write to: a run that cannot have
    // it must fail before it empties the export. Never throws: where no buffer can be
    // had, has_buffer() and failed() tell it and nothing is ever written.
    export_writer();

    // The same, writing to `file` at once (see start).
    explicit export_writer(std::FILE* file);

    bool has_buffer() const { return capacity_ > 0; }

    // Writes to `file` from now on, which must be open for binary writing (its
    // buffering is the opener's choice); the writer owns it and closes it in close()
    // (or in its destructor, unchecked). Called once, before anything is written.
    void start(std::FILE* file) { file_ = file; }
    ~export_writer();
    export_writer(const export_writer&) = delete;
    export_writer& operator=(const export_writer&) = delete;

    // Appends "S <issue_name>\nT <symbol>\n" with the line ends translated.
    void write_security_lines(std::string_view issue_name, std::string_view symbol);

    // Appends "Q <date> <close>\n" under the number rule. The values are binary32, as
    // every price record holds them; their texts are those of the values widened to double.
    void write_quote_line(float date, float close)
    {
        if (capacity_left() < QUOTE_LINE_MAX) {
            flush();
            if (failed_)
                return;
        }
        append_quote_line(date, close);
    }

    // True once a write has been refused; the bytes after it are dropped.
    bool failed() const { return failed_; }

    // Writes out the buffer and closes the file. False if any write, or the close,
    // failed at any time. Idempotent.
    bool close();

private:
    // "Q ", the date, a space, the close, then the line end within the close's scratch.
    static constexpr std::size_t QUOTE_LINE_MAX =
        2 + BINARY32_TEXT_MAX + 1 + BINARY32_TEXT_MAX + BINARY32_SCRATCH_BYTES;
    static_assert(BINARY32_SCRATCH_BYTES >= 2 && QUOTE_LINE_MAX <= BUFFER_SIZE);

    std::size_t capacity_left() const { return capacity_ - used_; }
    void append_quote_line(float date, float close);
    void append_translated(std::string_view text);
    void flush();

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_; // BUFFER_SIZE, or 0 where the buffer could not be had
    std::size_t used_ = 0;
    bool failed_ = false;
};

// A piece of the export file as it is collected, and its line form.
//
// A job holds, in output order, heading text (the bytes of "S <issue name>\nT <symbol>\n"
// as given) and runs of raw price records, each run with its record size and the
// offsets of the date and the close in a record; all of it in one area of AREA_BYTES,
// at most LINES records (one quote line each), TEXT_BYTES of text and PIECES runs.
// Nothing is converted while it is filled.
//
// format() turns a filled job into its export bytes: the text with every LF written as
// CR LF (whether it ends a line or stands inside a text; no other byte is changed, so a
// CR stays as it is), each record as "Q <date> <close>" CR LF under the number rule
// (append_record_quote_lines). The bytes depend only on what was added, never on where
// the jobs were cut.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "export/number_format.h"
#include "platform/memory.h"

// Where a record's two values are: its size and the offsets of its date and close (each
// a 4-byte MBF single), all within the record.
struct record_layout {
    std::size_t record_bytes;
    std::size_t date_offset;
    std::size_t close_offset;
};

class export_job {
public:
    static constexpr std::size_t AREA_BYTES = 512 * 1024;
    static constexpr std::size_t LINES = 16384;
    static constexpr std::size_t TEXT_BYTES = 16 * 1024;
    static constexpr std::size_t PIECES = 256;
    // The largest record a job takes; larger ones are the caller's to shorten.
    static constexpr std::size_t RECORD_BYTES_MAX = AREA_BYTES;
    // The most bytes a job's lines can take: each LF of text becomes two bytes.
    static constexpr std::size_t OUTPUT_BYTES = LINES * QUOTE_LINE_MAX + 2 * TEXT_BYTES;
    // Room right before the bytes format() gives, which the job itself never touches:
    // the owner's, for bytes it puts in front of them.
    static constexpr std::size_t FRONT_BYTES = 64 * 1024;

    // Obtains the job's memory (false where not all of it could be had; then none is
    // kept) and lets it go.
    bool obtain(platform::system& system);
    void release();

    bool empty() const { return piece_count_ == 0; }
    void clear();

    // The heading-text bytes that fit now (0 where the job is full for text).
    std::size_t text_room() const;
    // Appends `text`, of at most text_room() bytes.
    void add_text(std::string_view text);

    // Room for the whole records of `layout` that fit now, at least one or none at all
    // (the job is full for them). `layout.record_bytes` is at most RECORD_BYTES_MAX.
    std::span<unsigned char> record_room(const record_layout& layout);
    // Takes `count` records of `layout` at `first`, within the room just given, after
    // any others taken from it.
    void add_records(const unsigned char* first, std::size_t count, const record_layout& layout);

    // The export bytes of what was added, formed into the job's own memory at
    // front_end(); valid until clear() or the next format().
    std::span<const char> format();

    // The end of the room in front (FRONT_BYTES before it), where format() begins.
    char* front_end() { return output_.get() + FRONT_BYTES; }

private:
    struct piece {
        std::size_t begin; // in the area
        std::size_t end;
        record_layout layout; // record_bytes 0: heading text
    };

    static constexpr record_layout TEXT{0, 0, 0};

    std::size_t area_room() const { return AREA_BYTES - area_used_; }
    bool continues(const record_layout& layout) const;
    piece& open_piece(const record_layout& layout);

    platform::obtained_array<unsigned char> area_;
    platform::obtained_array<piece> pieces_;
    platform::obtained_array<char> output_;
    std::size_t area_used_ = 0;
    std::size_t piece_count_ = 0;
    std::size_t lines_ = 0;
    std::size_t text_bytes_ = 0;
    std::size_t output_bytes_ = 0;
};

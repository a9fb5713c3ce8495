// Field-definition files (F<n>.DOP): which 4-byte values a price record holds.
//
// The text is read as bytes, the same on every platform: a Ctrl-Z (0x1A) ends it, CR
// and LF are both white space. It is a run of entries, the first at the very first
// byte, each of the form
//     "NAME",<ws>[+-]DIGITS,<ws>[+-]DIGITS<ws>
// where NAME is one or more bytes other than '"', <ws> any run of the six white-space
// bytes (space, tab, LF, VT, FF, CR) and the numbers of any length; no white space is
// skipped before a quote or a comma. Only the leading run of well-formed entries
// counts: the first malformed one, and everything after it, is ignored. Entry k
// describes the value at position k of every price record. Names are compared whole and
// case-sensitively; only "DATE" and "CLOSE" mean anything, and the last of each wins.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "metastock/byte_source.h"

// Names are held in a buffer of this size; a longer name still counts as a field but
// can be neither "DATE" nor "CLOSE".
inline constexpr std::size_t FIELD_NAME_BUFFER_SIZE = 20;

// What a field-definition file tells. Counts and positions are 64-bit: a file may
// hold more entries than 16 bits can count, and price records are sized from it.
struct field_layout {
    std::int64_t field_count = 0;     // values per price record
    std::int64_t date_position = -1;  // from 0; -1 while no "DATE" was found
    std::int64_t close_position = -1; // from 0; -1 while no "CLOSE" was found

    bool has_date_and_close() const { return date_position >= 0 && close_position >= 0; }
};

// The layout described by an in-memory field-definition text.
field_layout parse_field_definitions(std::string_view text);

// The layout described by the text of `file`, read from its next byte up to the stop,
// through `block` (not empty; the caller's, so that a run needs no memory for it once
// the export is made). A read error ends the text like its end; the caller tells it
// apart by the source's failed() (read_field_layout does).
field_layout parse_field_definitions(byte_source& file, std::span<unsigned char> block);

enum class field_layout_status {
    found,             // `layout` has both a DATE and a CLOSE position
    no_date_and_close, // its counted entries lack "DATE" or "CLOSE" (or both)
    read_error         // reading the text failed: `layout` may count too few fields
};

// Reads the security's field-definition text from `file` (at its start) into `layout`,
// and tells whether the price records can be converted: only a layout with both
// positions, read whole, may size and pick from them. The caller opens and closes the
// file, and gives the block it is read through.
field_layout_status read_field_layout(byte_source& file, std::span<unsigned char> block, field_layout& layout);

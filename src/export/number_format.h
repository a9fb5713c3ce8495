// The number rule of the export file.
//
// Every number in a quote line is written by this rule, never by the platform's
// formatted output (which rounds halves to even and prints more digits):
//   1. a negative non-zero value gets a minus sign, kept even when it rounds to zero;
//   2. the magnitude is cut to its first MAX_SIGNIFICANT_DIGITS significant digits,
//      the last one raised when the dropped digits make up at least
//      1 - 922 * 2^-64 * 10^16 (about 0.500183) of its unit;
//   3. that 16-digit form is rounded to `decimals` places, halves away from zero;
//   4. no exponent, no plus sign, no grouping; positions beyond the 16-digit form are 0;
//   5. spaces in front up to `min_width` characters, a longer text never cut.
//
// Two paths give these texts. format_number is the exact one, for any double, decimals
// and width. The quote line functions below take the binary32 values that price records
// hold and write the line's two fields (DATE_FIELD and CLOSE_FIELD) directly, handing a
// magnitude of 10^8 or more to the exact path.
#pragma once

#include <cstddef>
#include <string>

inline constexpr int MAX_SIGNIFICANT_DIGITS = 16;

// The value's text under the number rule. Any double, any decimals and width; exact for
// every finite one. Infinities and NaN cannot reach a quote line (prices come from
// finite binary32 values); they give "inf", "-inf" and "nan".
std::string format_number(double value, unsigned decimals, unsigned min_width);

// The settings of a quote line's two fields. The quote line path is written for these
// and no others (its source asserts them).
struct field_setting {
    unsigned decimals;
    unsigned min_width;
};
inline constexpr field_setting DATE_FIELD{.decimals = 0, .min_width = 6};
inline constexpr field_setting CLOSE_FIELD{.decimals = 6, .min_width = 0};

// The longest text of a binary32 value in a quote line's field: a sign, the integer
// digits of a magnitude below 2^128 < 10^39, a full stop and six decimals.
inline constexpr std::size_t BINARY32_TEXT_MAX = 1 + 39 + 1 + 6;

// How far past the end of its text append_quote_numbers may store bytes.
inline constexpr std::size_t BINARY32_SCRATCH_BYTES = 16;

// The two numbers of a quote line with one space between them: the texts of
// format_number(date, DATE_FIELD), ' ', format_number(close, CLOSE_FIELD), the values
// widened to double. Returns the end of the text. Writes up to BINARY32_SCRATCH_BYTES past it
// (scratch, to be overwritten by what follows); `out` needs room for
// 2 * BINARY32_TEXT_MAX + 1 + BINARY32_SCRATCH_BYTES bytes.
char* append_quote_numbers(char* out, float date, float close);

// The two values of one quote line, as binary32.
struct quote_values {
    float date;
    float close;
};

// The room that append_quote_lines needs per line: "Q ", the date, a space, the close and
// the close's scratch, within which the line end falls (each line's scratch is overwritten
// by the next line).
inline constexpr std::size_t QUOTE_LINE_MAX = 2 + BINARY32_TEXT_MAX + 1 + BINARY32_TEXT_MAX + BINARY32_SCRATCH_BYTES;
static_assert(BINARY32_SCRATCH_BYTES >= 2);

// The quote lines of `count` value pairs, one after the other: "Q ", the text of
// append_quote_numbers(date, close), CR LF. A quote line holds no LF of its own, so these
// are its bytes in the file. `out` needs room for count * QUOTE_LINE_MAX bytes. Returns
// the end of the last line.
char* append_quote_lines(char* out, const quote_values* lines, std::size_t count);

// The same for `count` price records of `record_bytes` bytes each at `records`, one line
// each: the date and the close are the MBF singles (metastock/mbf_single.h) at
// `date_offset` and `close_offset` of the record, converted here from their bytes.
char* append_record_quote_lines(char* out, const unsigned char* records, std::size_t count, std::size_t record_bytes,
                                std::size_t date_offset, std::size_t close_offset);

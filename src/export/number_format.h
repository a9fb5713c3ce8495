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
// The result is exact for every finite double. Infinities and NaN cannot reach a quote
// line (prices come from binary32 values); they give "inf", "-inf" and "nan".
#pragma once

#include <cstddef>
#include <string>

inline constexpr int MAX_SIGNIFICANT_DIGITS = 16;

// The value's text under the number rule. Any double, any decimals and width.
std::string format_number(double value, unsigned decimals, unsigned min_width);

// The longest text that append_fixed writes: the integer digits of the largest double
// (309), a sign, a full stop and six decimals, with room to spare.
inline constexpr std::size_t FIXED_TEXT_MAX = 330;

// The hot path of the quote lines: the text of format_number(value, decimals, min_width)
// for decimals 0 to 6 and min_width up to 16, written at `out`, which must have room for
// FIXED_TEXT_MAX bytes. Returns the end of the text. No allocation for values whose
// significand has at most 24 bits (every value widened from binary32) and magnitude
// below 10^16; other doubles may take the general path and give the same text. Other
// decimals and widths go to the general path too; `out` then needs room for the whole text.
char* append_fixed(char* out, double value, unsigned decimals, unsigned min_width);

// The longest text of a binary32 value with up to six decimals: a sign, the integer
// digits of a magnitude below 2^128 < 10^39, a full stop and the decimals.
inline constexpr std::size_t BINARY32_TEXT_MAX = 1 + 39 + 1 + 6;

// How far past the end of its text append_fixed_binary32 may store bytes.
inline constexpr std::size_t BINARY32_SCRATCH_BYTES = 16;

// The quote lines' fields for binary32 values, with the decimals and width fixed at
// compile time: the same text as append_fixed(out, value, Decimals, MinWidth). Writes up
// to BINARY32_SCRATCH_BYTES past the text's end (scratch, overwritten by what follows);
// `out` needs room for max(MinWidth, BINARY32_TEXT_MAX) + BINARY32_SCRATCH_BYTES bytes.
template <unsigned Decimals, unsigned MinWidth>
char* append_fixed_binary32(char* out, float value);
extern template char* append_fixed_binary32<0, 6>(char*, float);
extern template char* append_fixed_binary32<6, 0>(char*, float);

// The two numbers of a quote line with one space between them: the text of
// append_fixed_binary32<0, 6>(date), ' ', append_fixed_binary32<6, 0>(close). Writes up
// to BINARY32_SCRATCH_BYTES past the text's end (scratch); `out` needs room for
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
// the end of the last line. One call for a run of lines keeps the loop free of calls.
char* append_quote_lines(char* out, const quote_values* lines, std::size_t count);

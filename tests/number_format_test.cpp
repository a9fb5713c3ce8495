// The number rule through both paths, the quote line path and the exact one, against
// fixed texts and against the independent reference in tools/number_reference.cpp.
#include "export/number_format.h"
#include "number_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double below(double x) { return std::nextafter(x, -inf); }
double above(double x) { return std::nextafter(x, inf); }
// Both arguments are floats, so the step is one float spacing. A double infinity would select the
// double overload and step by a far smaller amount. Widening the result to double is exact.
double below_f(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }
double above_f(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }
std::string zeros(std::size_t count) { return std::string(count, '0'); }

// Hexadecimal shows the exact value, so neighbours one spacing apart differ in a failure message
// and the text can be pasted back as a literal.
std::string hex(double value)
{
    std::ostringstream text;
    text << std::hexfloat << value;
    return text.str();
}

// What append_quote_numbers writes: the bytes before `out` stay as they were, and it
// writes no more than BINARY32_SCRATCH_BYTES past the text's end.
std::string quote_numbers_text(float date, float close)
{
    // Filler that no number text contains, so a changed byte shows where something was written.
    constexpr char UNTOUCHED = '\x7f';
    constexpr std::size_t GUARD = 64;
    // From front to back: a guard, room for two longest texts and the space between them, the
    // scratch, and a second guard.
    std::vector<char> buffer(GUARD + 2 * BINARY32_TEXT_MAX + 1 + BINARY32_SCRATCH_BYTES + GUARD, UNTOUCHED);
    char* const out = buffer.data() + GUARD;
    char* const end = append_quote_numbers(out, date, close);
    // Checked before the scans below, which start from `end` and would otherwise run over a range
    // that does not exist. The bracketed messages match no expected text, so returning one fails
    // the comparison.
    if (end < out || end + BINARY32_SCRATCH_BYTES > buffer.data() + buffer.size() - GUARD)
        return "<end outside the room>";
    const auto untouched = [](char c) { return c == UNTOUCHED; };
    // The scratch bytes right after the text may hold anything and are left out of the check.
    if (!std::all_of(buffer.data(), out, untouched) ||
        !std::all_of(end + BINARY32_SCRATCH_BYTES, buffer.data() + buffer.size(), untouched))
        return "<written outside the text and its scratch>";
    return std::string(out, end);
}

// The text of one field of a quote line as append_quote_numbers writes it, beside a
// usual partner in the other field: the date for 0 decimals width 6, else the close.
std::string quote_field_text(float value, unsigned decimals)
{
    // Only the decimals tell the fields apart: 0 means the date, anything else the close. Callers
    // ask quote_field first, so other layouts do not get here.
    const bool date = decimals == 0;
    // Both partners are exact floats with known texts. For the date 0.5 the line is "     1
    // 12.250000", and removing the ten characters of " 12.250000" leaves "     1", padding
    // included.
    const std::string line = quote_numbers_text(date ? value : 1000107.0f, date ? 12.25f : value);
    const std::string partner = date ? " 12.250000" : "1000107 ";
    // The length test comes first, because the subtraction would wrap around on a line shorter
    // than the partner.
    if (line.size() < partner.size() || (date ? line.compare(line.size() - partner.size(), partner.size(), partner)
                                              : line.compare(0, partner.size(), partner)) != 0)
        return "<partner changed: " + line + ">";
    return date ? line.substr(0, line.size() - partner.size()) : line.substr(partner.size());
}

// True for a binary32 value in one of a quote line's two fields.
bool quote_field(double value, unsigned decimals, unsigned width)
{
    // A value that survives the trip through float is a binary32 value: 12.25 does, the double 0.1
    // does not. NaN equals nothing, itself included, so it needs its own test.
    const bool binary32 = static_cast<double>(static_cast<float>(value)) == value || std::isnan(value);
    return binary32 && ((decimals == 0 && width == 6) || (decimals == 6 && width == 0));
}

struct text_case {
    double value;
    unsigned decimals;
    unsigned width;
    std::string text;
    // Printed with the case and never compared.
    const char* why = "";
};

void PrintTo(const text_case& c, std::ostream* out)
{
    *out << hex(c.value) << " P=" << c.decimals << " W=" << c.width << " -> \"" << c.text << "\" " << c.why;
}

class number_text : public ::testing::TestWithParam<text_case> {};

// Holds the fixed text against format_number and against the reference, so a wrong row in a table
// shows up as well. Where the value and layout fit a quote line, append_quote_numbers must give
// the same text, within BINARY32_TEXT_MAX.
TEST_P(number_text, every_path_gives_the_text)
{
    const text_case& c = GetParam();
    EXPECT_EQ(format_number(c.value, c.decimals, c.width), c.text);
    EXPECT_EQ(number_reference::format(c.value, c.decimals, c.width), c.text);
    if (quote_field(c.value, c.decimals, c.width)) {
        EXPECT_EQ(quote_field_text(static_cast<float>(c.value), c.decimals), c.text);
        EXPECT_LE(c.text.size(), BINARY32_TEXT_MAX);
    }
}

// The examples of the design: the date field (0 decimals, width 6) and the close (6 decimals).
const std::vector<text_case> worked_examples{
    {930105.0, 0, 6, "930105"},
    {930105.0, 6, 0, "930105.000000"},
    {10102.0, 0, 6, " 10102"},
    {10102.0, 6, 0, "10102.000000"},
    {1010102.0, 0, 6, "1010102"},
    {1010102.0, 6, 0, "1010102.000000"},
    {0.0, 0, 6, "     0"},
    {0.0, 6, 0, "0.000000"},
    {0.5, 0, 6, "     1"},
    {0.5, 6, 0, "0.500000"},
    {1.5, 0, 6, "     2"},
    {1.5, 6, 0, "1.500000"},
    {2.5, 0, 6, "     3"},
    {2.5, 6, 0, "2.500000"},
    {9.5, 0, 6, "    10"},
    {9.5, 6, 0, "9.500000"},
    {999999.5, 0, 6, "1000000"},
    {999999.5, 6, 0, "999999.500000"},
    {12.0078125, 0, 6, "    12"},
    {12.0078125, 6, 0, "12.007813"},
    {0.0078125, 0, 6, "     0"},
    {0.0078125, 6, 0, "0.007813"},
    {-1.25, 0, 6, "    -1"},
    {-1.25, 6, 0, "-1.250000"},
    {-2.5, 0, 6, "    -3"},
    {-2.5, 6, 0, "-2.500000"},
    {double(-0.4f), 0, 6, "    -0"},
    {double(-0.4f), 6, 0, "-0.400000"},
    {double(12.34f), 0, 6, "    12"},
    {double(12.34f), 6, 0, "12.340000"},
    {double(99.99f), 0, 6, "   100"},
    {double(99.99f), 6, 0, "99.989998"},
    {double(0.0000007f), 0, 6, "     0"},
    {double(0.0000007f), 6, 0, "0.000001"},
    {double(-0.0000001f), 0, 6, "    -0"},
    {double(-0.0000001f), 6, 0, "-0.000000"},
    {double(1e20f), 0, 6, "100000002004087700000"},
    {double(1e20f), 6, 0, "100000002004087700000.000000"},
    {0x1.fffffep+126, 0, 6, "170141173319264400000000000000000000000", "(2 - 2^-23) * 2^126"},
    {0x1.fffffep+126, 6, 0, "170141173319264400000000000000000000000.000000"},
};
// 0.5 gives 1 and 2.5 gives 3, so halves go away from zero and not to the even digit. The float
// nearest 1e20 is 100000002004087734272: its first 16 digits are kept, the dropped 0.34 does not
// carry, and zeros fill the last five places.
INSTANTIATE_TEST_SUITE_P(worked_examples, number_text, ::testing::ValuesIn(worked_examples));

// Halves round away from zero, judged on the 16-digit form: a double just below a half
// may be lifted onto it by the carry into d16, a float never is.
const std::vector<text_case> halfway_cases{
    {below(0.5), 0, 0, "0", "dropped 0.44 after d16: no carry"},
    {above(0.5), 0, 0, "1"},
    {below(1.5), 0, 0, "2", "1.4999999999999997779...: dropped 0.78 carries to 1.5"},
    {below(2.5), 0, 0, "3", "dropped 0.56 carries to 2.5"},
    {above(2.5), 0, 0, "3"},
    {below(3.5), 0, 0, "4", "dropped 0.56 carries"},
    {below(4.5), 0, 0, "4", "spacing 2^-50: dropped 0.11, no carry"},
    {below(8.5), 0, 0, "8"},
    {below_f(2.5f), 0, 0, "2", "float neighbours of a half"},
    {above_f(2.5f), 0, 0, "3"},
    {below_f(0.5f), 0, 6, "     0"},
    {-below(2.5), 0, 0, "-3"},
    {0.0234375, 6, 0, "0.023438", "3/128: 7th decimal 5, exactly"},
    {below(0.0234375), 6, 0, "0.023438", "3.5e-18 below: dropped 0.65 carries back to the half"},
    {below(below(0.0234375)), 6, 0, "0.023437", "7e-18 below: no carry"},
    {above(0.0234375), 6, 0, "0.023438"},
    {below_f(0.0234375f), 6, 0, "0.023437"},
    {above_f(0.0234375f), 6, 0, "0.023438"},
    {-0.0234375, 6, 0, "-0.023438"},
    {1.9921875, 6, 0, "1.992188", "255/128"},
    {1.0 - 0x1p-21, 6, 0, "1.000000", "0.99999952...: the carry runs into the integer digit"},
    {999999.5f, 6, 3, "999999.500000"},
    {0x1.c6f661f18c9fbp-1, 6, 0, "0.888599", "0.88859849999999995...: within half a unit of d16 below a half, carries"},
    {below(0x1.c6f661f18c9fbp-1), 6, 0, "0.888598", "one spacing further down: no carry"},
    {0x1.51208bb906466p+5, 6, 0, "42.140892", "42.14089149999999...: carries"},
    {0x1.edfb11e85fd04p+6, 6, 0, "123.495186", "123.4951854999999...: carries"},
    {0.1, 6, 0, "0.100000"},
    {123456789.125, 6, 0, "123456789.125000", "30-bit significand, no float"},
    {999999999999999.5, 0, 0, "1000000000000000", "16 digits, half at the first decimal"},
};
INSTANTIATE_TEST_SUITE_P(halfway, number_text, ::testing::ValuesIn(halfway_cases));

// Magnitudes with more than 16 significant digits: the dropped digits carry into d16 only
// from the threshold t = 0.500182798... on. 12345678901234565 is no double (spacing 2
// there), so the exactly-half case is 1234567890123456.5, exact with spacing 0.25.
// The random checks accept either text within 0.0005 of t; the rows nearest t on both
// sides fix t itself, the floats among them in the quote line's fields as well.
const std::vector<text_case> sixteen_digit_cases{
    {1e16, 0, 6, "10000000000000000"},
    {1e16 + 2, 0, 6, "10000000000000000", "17th digit 2: dropped"},
    {1e16 + 6, 0, 6, "10000000000000010", "17th digit 6: carries"},
    {-(1e16 + 6), 6, 0, "-10000000000000010.000000"},
    {0x1p53, 0, 6, "9007199254740992", "16 digits: its own form"},
    {0x1p53 + 2, 6, 0, "9007199254740994.000000"},
    {0x1p54, 0, 0, "18014398509481980", "18014398509481984: dropped 0.4"},
    {0x1p54 + 4, 0, 0, "18014398509481990", "dropped 0.8: carries"},
    {1234567890123456.25, 0, 0, "1234567890123456", "dropped 0.25"},
    {1234567890123456.5, 0, 0, "1234567890123456",
     "dropped exactly one half: no carry (exact rounding would give ...457)"},
    {1234567890123456.5, 6, 0, "1234567890123456.000000"},
    {1234567890123456.75, 0, 0, "1234567890123457", "dropped 0.75: carries"},
    {1234567890123456.75, 6, 0, "1234567890123457.000000"},
    {0x1.0000d9e14c3f0p+0, 15, 0, "1.000012986664156", "dropped t - 2.6e-12: no carry"},
    {0x1.000150e54e535p+0, 15, 0, "1.000020080550099", "dropped t + 4.6e-12: carries"},
    {0x1.a3f7ced91686fp-14, 19, 0, "0.0001001281738281250", "dropped exactly t (an odd multiple of 2^-47): carries"},
    {0x1.ffb48d9b152e5p+49, 6, 0, "1125251823315549.000000", "1125251823315548.625: times 10^6 is past 2^64"},
    {1e20, 0, 6, "100000000000000000000"},
    {double(0x1.fa1444p+66f), 6, 0, "145867387398065700000.000000",
     "the float 145867387398065750016: dropped 0.50016, below t (the README's example)"},
    {double(0x1.72924cp+101f), 0, 6, "3669962102509251000000000000000",
     "the float 3669962102509251500182794665984: dropped t - 3.8e-9, of the floats from 10^16 up the nearest below t"},
    {double(0x1.72924cp+101f), 6, 0, "3669962102509251000000000000000.000000"},
    {double(0x1.78ca82p+114f), 0, 6, "30568921331408750000000000000000000",
     "the float 30568921331408745001827986332188672: dropped t + 1.5e-10, the nearest above t: carries"},
    {double(0x1.78ca82p+114f), 6, 0, "30568921331408750000000000000000000.000000"},
    {double(FLT_MAX), 0, 6, "340282346638528900000000000000000000000",
     "340282346638528859811...: dropped 0.598 carries"},
    {1e23, 0, 0, "99999999999999990000000", "the double is 99999999999999991611392"},
    {1e24, 0, 0, "1000000000000000000000000", "999999999999999983222784: carry out of d1"},
    {1e-6, 30, 0, "0.000001000000000000000000000000", "0.00000099999999999999995474...: carry out of d1"},
    {1e300, 0, 0, std::string("1") + zeros(300)},
    {DBL_MAX, 0, 0, std::string("1797693134862316") + zeros(293), "dropped 0.708: carries"},
    {-DBL_MAX, 6, 16, std::string("-1797693134862316") + zeros(293) + ".000000", "the longest fixed text"},
};
// 10000000000000006 has 17 digits; the dropped 0.6 is above t, so d16 goes from 0 to 1 and a zero
// takes the last place. For 1e24 the double starts with sixteen nines and drops 0.83, so the carry
// runs through all of them and adds an integer digit. For 1e23 the dropped 0.16 leaves the nines
// standing.
INSTANTIATE_TEST_SUITE_P(sixteen_digit_form, number_text, ::testing::ValuesIn(sixteen_digit_cases));

// Zeros, subnormals and values that round to zero keep the minus sign of a non-zero value.
const std::vector<text_case> tiny_cases{
    {0.0, 0, 6, "     0"},
    {-0.0, 0, 6, "     0", "no sign on zero"},
    {-0.0, 6, 0, "0.000000"},
    {0.0, 3, 0, "0.000"},
    {0x1p-1074, 0, 6, "     0", "smallest subnormal"},
    {-0x1p-1074, 6, 0, "-0.000000"},
    {0x1p-1074, 340, 0, std::string("0.") + zeros(323) + "49406564584124650", "its 16-digit form, dropped 0.44"},
    {DBL_MIN, 6, 0, "0.000000"},
    {-0x1p-126, 0, 6, "    -0"},
    {0x1p-149, 6, 0, "0.000000", "smallest float subnormal"},
    {-1e-300, 6, 0, "-0.000000"},
    {double(0.0000005f), 6, 0, "0.000000", "float nearest 5e-7 lies below it"},
    {double(-0.0000006f), 6, 0, "-0.000001"},
    {double(-0.4f), 0, 0, "-0"},
};
// The smallest subnormal has its first digit at decimal 324, so 340 decimals show 323 zeros, its
// 16 digits and one filling zero. The minus sign depends on the value and not on the printed
// digits, which is why -1e-300 prints as -0.000000 while -0.0 has no sign.
INSTANTIATE_TEST_SUITE_P(tiny_and_zero, number_text, ::testing::ValuesIn(tiny_cases));

// Widths, decimals beyond the fixed range, and the non-finite values.
const std::vector<text_case> layout_cases{
    {1.5, 2, 10, "      1.50"},
    {-1.5, 2, 10, "     -1.50", "spaces go before the minus sign"},
    {double(-0.4f), 6, 16, "       -0.400000"},
    {double(12.34f), 6, 17, "        12.340000", "past the fixed widths"},
    {123456.0, 0, 6, "123456", "exactly the width"},
    {-123456.0, 0, 6, "-123456", "longer than the width: not cut"},
    {1e20, 0, 40, "                   100000000000000000000"},
    {0.0078125, 7, 0, "0.0078125"},
    {0.0078125, 8, 0, "0.00781250"},
    {double(0.1f), 20, 0, "0.10000000149011610000", "positions beyond the 16-digit form are zeros"},
    {930105.0, 10, 0, "930105.0000000000"},
    {double(12.34f), 1, 0, "12.3"},
    {double(12.34f), 2, 0, "12.34"},
    {double(12.34f), 3, 0, "12.340"},
    {double(12.34f), 4, 0, "12.3400"},
    {double(12.34f), 5, 0, "12.34000"},
    {inf, 6, 6, "   inf", "cannot reach a quote line"},
    {-inf, 0, 0, "-inf"},
    {nan, 6, 5, "  nan"},
    {-nan, 0, 0, "nan"},
};
// The width is a minimum that counts the sign and the point: -1.50 takes five characters, so width
// 10 adds five spaces. The float 0.1 has the 16 digits 1000000014901161, and the four places left
// of its 20 decimals are zeros. Infinity keeps its sign and NaN loses it.
INSTANTIATE_TEST_SUITE_P(layout, number_text, ::testing::ValuesIn(layout_cases));

// Both numbers of a quote line in one call, around the edges of its one-pass case (a
// whole date of six or seven digits, a close from 0 to below 10^8) and past them.
struct quote_case {
    float date;
    float close;
    std::string text;
    const char* why = "";
};

void PrintTo(const quote_case& c, std::ostream* out)
{
    *out << hex(c.date) << ", " << hex(c.close) << " -> \"" << c.text << "\" " << c.why;
}

class quote_numbers : public ::testing::TestWithParam<quote_case> {};

// The second check builds the line from two format_number calls. Floats widen to double exactly,
// so both paths see the same values and must agree byte for byte.
TEST_P(quote_numbers, give_both_fields_with_one_space)
{
    const quote_case& c = GetParam();
    EXPECT_EQ(quote_numbers_text(c.date, c.close), c.text);
    EXPECT_EQ(format_number(c.date, 0, 6) + " " + format_number(c.close, 6, 0), c.text);
}

// The quote_lines test joins these same rows into one run, so their order matters there: rows of
// different lengths and paths follow each other.
const std::vector<quote_case> quote_cases{
    {991215.0f, 55.19f, "991215 55.189999", "YYMMDD"},
    {1000107.0f, 54.03f, "1000107 54.029999", "CYYMMDD"},
    {100000.0f, 0.0f, "100000 0.000000", "the smallest six-digit date"},
    {99999.0f, 1.0f, " 99999 1.000000", "five digits: padded"},
    {10102.0f, 1.5f, " 10102 1.500000"},
    {0.0f, 1.0f, "     0 1.000000"},
    {-0.0f, -0.0f, "     0 0.000000", "no sign on zeros"},
    {999999.0f, 9999.99f, "999999 9999.990234"},
    {9999999.0f, 10000.0f, "9999999 10000.000000", "the largest seven-digit date; five integer digits"},
    {10000000.0f, 1.0f, "10000000 1.000000", "eight digits"},
    {99999992.0f, 99999992.0f, "99999992 99999992.000000", "the largest floats below 10^8"},
    {100000000.0f, 100000000.0f, "100000000 100000000.000000", "10^8 and past"},
    {1000107.5f, 1.0f, "1000108 1.000000", "a date with a fraction rounds halves up"},
    {999999.5f, 1.0f, "1000000 1.000000", "and may gain a digit"},
    {1000000.0f, 1.0f, "1000000 1.000000", "10^6 itself: the first date of seven digits"},
    {-1000107.0f, -54.03f, "-1000107 -54.029999", "negative values"},
    {1000107.0f, -0.0000006f, "1000107 -0.000001"},
    {1000107.0f, 0.99999994f, "1000107 1.000000", "the float below 1: the carry reaches the integer digit"},
    {1000107.0f, 9.999999f, "1000107 9.999999", "9.99999904..."},
    {1000107.0f, 0.0000005f, "1000107 0.000000"},
    {1000107.0f, 0x1p-149f, "1000107 0.000000", "smallest subnormal"},
    {1000107.0f, 12.0078125f, "1000107 12.007813", "a half at the seventh decimal"},
    {1000107.0f, 0.0234375f, "1000107 0.023438"},
    {1000107.0f, std::numeric_limits<float>::infinity(), "1000107 inf"},
    {std::numeric_limits<float>::quiet_NaN(), 1.0f, "   nan 1.000000"},
};
// The limits are met from both sides: dates 99999 and 100000, 9999999 and 10000000, closes
// 99999992 and 100000000. Floats are 8 apart just below 10^8, so no float lies between the last
// two. 999999.5 has six integer digits but prints seven, so the digit count must be taken after
// rounding.
INSTANTIATE_TEST_SUITE_P(edges, quote_numbers, ::testing::ValuesIn(quote_cases));

// A run of lines in one call, fast and general paths mixed: each line whole, none
// overwritten by the scratch of the one before, nothing past count * QUOTE_LINE_MAX.
TEST(quote_lines, follow_one_another_within_their_room)
{
    std::vector<quote_values> lines;
    std::string expected;
    for (const quote_case& c : quote_cases) {
        lines.push_back({c.date, c.close});
        // Each line is "Q ", the two fields with their space, and CR LF; the expected text is
        // built from the same rows as the input.
        expected += "Q " + c.text + "\r\n";
    }
    constexpr char UNTOUCHED = '\x7f';
    // Exactly the room promised for this many lines. The 64 bytes after it must keep their filler,
    // so the scratch of the last line has to fit inside the room too.
    const std::size_t room = lines.size() * QUOTE_LINE_MAX;
    std::vector<char> buffer(room + 64, UNTOUCHED);
    char* const end = append_quote_lines(buffer.data(), lines.data(), lines.size());
    // Stops the test before a string is built from an `end` outside the room.
    ASSERT_LE(end, buffer.data() + room);
    EXPECT_EQ(std::string(buffer.data(), end), expected);
    EXPECT_TRUE(
        std::all_of(buffer.data() + room, buffer.data() + buffer.size(), [](char c) { return c == UNTOUCHED; }));
}

// ---------------------------------------------------------------------------------------
// Random values against the reference. The rule lets an implementation carry or not when
// the dropped digits lie within 0.0005 of t; a difference is accepted only there.

enum class value_source { bit_patterns, floats, moderate_doubles, near_halves };

// These texts become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
const char* name_of(value_source source)
{
    switch (source) {
    case value_source::bit_patterns:
        return "bit_patterns";
    case value_source::floats:
        return "floats";
    case value_source::moderate_doubles:
        return "moderate_doubles";
    case value_source::near_halves:
        return "near_halves";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

void PrintTo(value_source source, std::ostream* out) { *out << name_of(source); }

// Random bits can form infinities and NaNs. These are replaced, so the random test compares finite
// values only; the tables hold the others.
double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The number of calls to `random` differs between sources and branches. Adding or removing one
// changes every later value of that thread's sequence.
double draw(value_source source, std::mt19937_64& random)
{
    switch (source) {
    case value_source::bit_patterns:
        // Any finite double: mostly huge or tiny magnitudes, the general path.
        return finite_or(std::bit_cast<double>(random()), 0.0);
    case value_source::floats:
        // Uses the low 32 bits of the draw as a float. Widening is exact, so quote_field accepts
        // the value and both paths are compared.
        return finite_or(std::bit_cast<float>(static_cast<std::uint32_t>(random())), 0.0);
    case value_source::moderate_doubles: {
        // 2^-30 to 2^60, with 1 to 53 significant bits: the fast path's range and its edges.
        const unsigned significant_bits = 1 + static_cast<unsigned>(random() % 53);
        // The shift keeps the top `significant_bits` bits and the OR sets the highest of them, so
        // the significand has exactly that length: 3 bits give 4 to 7. The shift stays between 11
        // and 63, as shifting by 64 would be undefined.
        const std::uint64_t significand =
            (random() >> (64 - significant_bits)) | (std::uint64_t{1} << (significant_bits - 1));
        // Taking off the significand's length makes the size independent of it: with e as the
        // drawn number less 30, the value lies from 2^(e-1) to below 2^e.
        const int exponent = static_cast<int>(random() % 91) - 30 - static_cast<int>(significant_bits);
        const double value = std::ldexp(static_cast<double>(significand), exponent);
        return random() & 1 ? -value : value;
    }
    case value_source::near_halves: {
        // A few spacings around a point ...5 just after the P-th decimal, P = 0..6, as a
        // double or as a float.
        static constexpr double POWERS[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
        // Indexes POWERS, so the modulus must equal the number of its entries.
        const unsigned decimals = static_cast<unsigned>(random() % 7);
        // The shift leaves 53 bits, which a double holds exactly. Scaling down by 0 to 59 places
        // gives whole parts of every size, often 0 for the largest scalings.
        const double whole =
            std::floor(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 60)));
        // A whole part of 1234 with two decimals gives 1234.5 / 100 = 12.345, a half at the third
        // decimal, or the nearest double to it.
        double value = (whole + 0.5) / POWERS[decimals];
        const bool as_float = random() & 1;
        if (as_float)
            value = static_cast<float>(value);
        // Takes up to three steps down or up. The counter moves towards zero, and a draw of 3
        // gives no steps and leaves the value on the half.
        for (int steps = static_cast<int>(random() % 7) - 3; steps != 0; steps += steps < 0 ? 1 : -1) {
            const double toward = steps < 0 ? -inf : inf;
            // Both arguments are cast so that the float overload is chosen; a double step would
            // leave the value no longer a float.
            value = as_float ? std::nextafter(static_cast<float>(value), static_cast<float>(toward))
                             : std::nextafter(value, toward);
        }
        return finite_or(value, 0.0);
    }
    }
    return 0.0;
}

struct format_config {
    unsigned decimals;
    unsigned width;
};
// The quote line's two fields first; other decimals and widths reach the general path too.
// Nearly every random bit pattern is huge or tiny, all of one path, and slow to expand:
// those get the first four only.
constexpr format_config CONFIGS[] = {{0, 6}, {6, 0}, {3, 0}, {9, 0}, {1, 0}, {2, 4}, {4, 12}, {5, 0}, {2, 20}};
// Counted from the front of CONFIGS, so reordering that table changes which layouts the bit
// patterns get.
constexpr std::size_t BIT_PATTERN_CONFIGS = 4;

// The count is for one source, shared among its threads. Text that does not begin with a number
// gives 0, and then no value is drawn.
std::uint64_t sample_count()
{
    // Sanitizer builds scale this down; the default is the CI sample.
    if (const char* text = std::getenv("MSEXPORT_RANDOM_SAMPLES")) // NOLINT(concurrency-mt-unsafe): nothing sets it
        return std::strtoull(text, nullptr, 10);
    return 1000000;
}

class random_values : public ::testing::TestWithParam<value_source> {};

// Threads draw values on their own and compare each text with the reference. A difference counts
// as a mismatch unless the exact value lies near the carry threshold; those are counted apart and
// do not fail the test.
TEST_P(random_values, agree_with_the_reference)
{
    const value_source source = GetParam();
    const std::uint64_t count = sample_count();
    // hardware_concurrency() may return 0, so at least one thread is set.
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::atomic<std::uint64_t> compared{0}, latitude{0}, mismatches{0};
    std::mutex failures_lock;
    std::vector<std::string> failures;

    auto work = [&](unsigned index) {
        // The seed depends on the source and the thread's index, so no two threads share a
        // sequence. The values drawn also depend on the thread count, which sets how many each
        // thread takes.
        std::mt19937_64 random(0x6e756d626572ULL * (static_cast<unsigned>(source) + 1) + index);
        std::uint64_t local_compared = 0, local_latitude = 0, local_mismatches = 0;
        // Stepping by the thread count shares out `count` without a remainder to handle: 10
        // samples on 4 threads give 3, 3, 2 and 2.
        for (std::uint64_t i = index; i < count; i += threads) {
            const double value = draw(source, random);
            // Expanded once per value and used for every layout, as the expansion is the slow
            // part.
            const number_reference::decimal_value exact = number_reference::expand(value);
            // The reference takes the sign separately, and a negative zero must print without one.
            const bool negative = std::signbit(value) && value != 0;
            const std::size_t configs = source == value_source::bit_patterns ? BIT_PATTERN_CONFIGS : std::size(CONFIGS);
            for (const format_config& config : std::span(CONFIGS, configs)) {
                const std::string expected = number_reference::format(exact, negative, config.decimals, config.width);
                const std::string general = format_number(value, config.decimals, config.width);
                const bool in_quote_line = quote_field(value, config.decimals, config.width);
                // Outside a quote line this is only a copy of `general`, which the loop below
                // skips, so it is neither compared nor counted twice.
                const std::string fast =
                    in_quote_line ? quote_field_text(static_cast<float>(value), config.decimals) : general;
                local_compared += in_quote_line ? 2 : 1;
                // Pointers let the address tell which path produced the text, both for the skip
                // and for the name in the failure message.
                for (const std::string* got : {&general, &fast}) {
                    if (got == &fast && !in_quote_line)
                        continue;
                    if (*got == expected)
                        continue;
                    // Asked only after a difference, since the answer matters for nothing else.
                    if (number_reference::near_carry_threshold(exact)) {
                        ++local_latitude;
                        continue;
                    }
                    ++local_mismatches;
                    // Guards only the shared list and is reached only on a mismatch, so matching
                    // texts never wait for it.
                    std::lock_guard lock(failures_lock);
                    // Bounds the message to ten examples; the mismatches beyond them are still
                    // counted.
                    if (failures.size() < 10)
                        failures.push_back(hex(value) + " P=" + std::to_string(config.decimals) +
                                           " W=" + std::to_string(config.width) + ": \"" + *got + "\" (" +
                                           (got == &general ? "format_number" : "append_quote_numbers") +
                                           "), reference \"" + expected + "\"");
                }
            }
        }
        // Added once per thread, after its loop, so the threads do not contend for the atomics on
        // every text.
        compared += local_compared;
        latitude += local_latitude;
        mismatches += local_mismatches;
    };
    std::vector<std::thread> pool;
    // Each thread gets a copy of `work`, but that copy still refers to the locals of this test, so
    // all threads must be joined before the test returns.
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work, t);
    // After the joins, `failures` can be read without the lock and the totals are final.
    for (std::thread& thread : pool)
        thread.join();

    std::string listed;
    for (const std::string& failure : failures)
        listed += "\n  " + failure;
    EXPECT_EQ(mismatches.load(), 0u) << "of " << compared.load() << " texts:" << listed;
    // Goes into the test report, so a passing run still shows how many texts were compared and how
    // many differences were accepted.
    RecordProperty("texts_compared", std::to_string(compared.load()));
    RecordProperty("differences_within_carry_latitude", std::to_string(latitude.load()));
}

INSTANTIATE_TEST_SUITE_P(sources, random_values,
                         ::testing::Values(value_source::bit_patterns, value_source::floats,
                                           value_source::moderate_doubles, value_source::near_halves),
                         [](const ::testing::TestParamInfo<value_source>& info) { return name_of(info.param); });

} // namespace

// The number rule, in two paths that give the same text:
//  - the exact path expands a double into all its decimal digits (a bignum in base 10^9),
//    cuts them to the 16-digit form and rounds that, on digit strings; any double, any
//    decimals and width. It allocates nothing but format_number's result, so a quote
//    line that takes it needs no memory either;
//  - the quote line path takes the binary32 values of a price record with a magnitude
//    below 10^8 (every date and price that real data holds) and writes both fields with
//    integer arithmetic in 64-bit words of text, four digits per table load; the usual
//    line (a whole date of six or seven digits, a close not negative) in one pass
//    without a call. Every other value goes to the exact path.
#include "export/number_format.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "metastock/mbf_single.h"

namespace {

// ---------------------------------------------------------------------------------------
// Exact path.

// Digits of the 16-digit form's carry threshold t = 1 - 922 * 2^-64 * 10^16, a finite
// decimal of 48 digits after the point. The digits dropped after d16, read as a fraction,
// carry into d16 when they are at least t. Since t ends at its 48th digit, comparing the
// first 48 dropped digits decides (a longer tail can only add to an equal prefix).
constexpr char CARRY_THRESHOLD[] = "500182798484182455922564258798956871032714843750";
constexpr std::size_t CARRY_THRESHOLD_DIGITS = sizeof CARRY_THRESHOLD - 1;
static_assert(CARRY_THRESHOLD_DIGITS == 48);

constexpr std::size_t SIGNIFICANT = static_cast<std::size_t>(MAX_SIGNIFICANT_DIGITS);

// An unsigned integer in base 10^9, least significant limb first. The largest number
// needed is a 53-bit significand times 5^1074 (about 10^767), or times 2^971 (below 2^1024).
class decimal_bignum {
public:
    static constexpr std::size_t MAX_LIMBS = 90;
    static constexpr std::size_t MAX_DIGITS = 9 * MAX_LIMBS;

    explicit decimal_bignum(std::uint64_t value)
    {
        while (value != 0) {
            limbs_[size_++] = static_cast<std::uint32_t>(value % BASE);
            value /= BASE;
        }
    }

    // Multiplies by 2^exponent, in steps of 2^32 (a limb times 2^32 plus carry stays below 2^64).
    void multiply_by_power_of_two(unsigned exponent)
    {
        while (exponent > 0) {
            const unsigned step = exponent < 32 ? exponent : 32;
            multiply_small(std::uint64_t{1} << step);
            exponent -= step;
        }
    }

    // Multiplies by 5^exponent, in steps of 5^13 (the largest power of 5 below 2^32).
    void multiply_by_power_of_five(unsigned exponent)
    {
        static constexpr std::array<std::uint32_t, 14> POWERS = [] {
            std::array<std::uint32_t, 14> p{};
            p[0] = 1;
            for (std::size_t i = 1; i < p.size(); ++i)
                p[i] = p[i - 1] * 5;
            return p;
        }();
        while (exponent > 0) {
            const unsigned step = exponent < 13 ? exponent : 13;
            multiply_small(POWERS[step]);
            exponent -= step;
        }
    }

    // Writes the decimal digits, most significant first and without leading zeros, at
    // `out` (room for MAX_DIGITS); returns their count (0 for zero).
    std::size_t digits(char* out) const
    {
        std::size_t count = 0;
        for (std::size_t i = size_; i-- > 0;) {
            char limb_digits[9];
            std::uint32_t limb = limbs_[i];
            for (std::size_t d = 9; d-- > 0; limb /= 10)
                limb_digits[d] = static_cast<char>('0' + limb % 10);
            std::size_t first = 0;
            while (count == 0 && first < 9 && limb_digits[first] == '0')
                ++first;
            std::memcpy(out + count, limb_digits + first, 9 - first);
            count += 9 - first;
        }
        return count;
    }

private:
    static constexpr std::uint32_t BASE = 1000000000;

    void multiply_small(std::uint64_t factor)
    {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            const std::uint64_t product = limbs_[i] * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(product % BASE);
            carry = product / BASE;
        }
        while (carry != 0) {
            limbs_[size_++] = static_cast<std::uint32_t>(carry % BASE);
            carry /= BASE;
        }
    }

    std::array<std::uint32_t, MAX_LIMBS> limbs_{};
    std::size_t size_ = 0;
};

// A magnitude's 16-digit form 0.d1d2...d_count x 10^exponent: d1 not 0, no trailing zero
// digits; zero has no digits and exponent 0.
struct sixteen_digit_form {
    char digits[SIGNIFICANT];
    std::size_t count = 0;
    int exponent = 0;
};

// Adds one unit to the last of `count` digits; true when it carries out of the first.
bool increment_digits(char* digits, std::size_t count)
{
    for (std::size_t i = count; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

std::size_t without_trailing_zeros(const char* digits, std::size_t count)
{
    while (count > 0 && digits[count - 1] == '0')
        --count;
    return count;
}

// Step 2 on the exact expansion of a finite positive double: the first 16 significant
// digits, d16 raised when the dropped part reaches t.
sixteen_digit_form significant_form(double magnitude)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    int binary_exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0)
        significand |= std::uint64_t{1} << 52;
    const int trailing = std::countr_zero(significand);
    // cppcheck-suppress shiftNegative ; 0 to 52: the significand of a positive double is not 0
    significand >>= trailing;
    binary_exponent += trailing;

    decimal_bignum number(significand);
    unsigned fraction_digits = 0;
    if (binary_exponent >= 0) {
        number.multiply_by_power_of_two(static_cast<unsigned>(binary_exponent));
    } else {
        // m * 2^-k = m * 5^k / 10^k: the digits of m * 5^k with the point k places in.
        fraction_digits = static_cast<unsigned>(-binary_exponent);
        number.multiply_by_power_of_five(fraction_digits);
    }
    char expansion[decimal_bignum::MAX_DIGITS];
    const std::size_t count = number.digits(expansion);

    sixteen_digit_form form;
    form.exponent = static_cast<int>(count) - static_cast<int>(fraction_digits);
    if (count <= SIGNIFICANT) {
        form.count = without_trailing_zeros(expansion, count);
        std::memcpy(form.digits, expansion, form.count);
        return form;
    }
    bool carry = true; // a dropped part equal to t through all of t's digits carries
    for (std::size_t i = 0; i < CARRY_THRESHOLD_DIGITS; ++i) {
        const std::size_t at = SIGNIFICANT + i;
        const char dropped = at < count ? expansion[at] : '0';
        if (dropped != CARRY_THRESHOLD[i]) {
            carry = dropped > CARRY_THRESHOLD[i];
            break;
        }
    }
    std::memcpy(form.digits, expansion, SIGNIFICANT);
    if (carry && increment_digits(form.digits, SIGNIFICANT)) {
        form.digits[0] = '1';
        ++form.exponent;
    }
    form.count = without_trailing_zeros(form.digits, SIGNIFICANT);
    return form;
}

// Steps 3 and 4: a 16-digit form rounded to `decimals` places, halves up. The magnitude
// times 10^decimals is kept as its digits without leading zeros (none for zero) and a
// count of zeros after them; the text shows them with a full stop before the last
// `decimals` digits.
class rounded_text {
public:
    rounded_text(const sixteen_digit_form& form, unsigned decimals) : decimals_(decimals)
    {
        if (form.count == 0)
            return;
        // The kept digits run from d1 down to the decimals-th place after the point; the
        // place after it is digit index `kept` of the form (digits beyond the form are 0).
        const long long kept = static_cast<long long>(form.exponent) + decimals;
        if (kept <= 0) {
            if (kept == 0 && form.digits[0] >= '5')
                rounded_[count_++] = '1';
            return;
        }
        const auto whole = static_cast<std::size_t>(kept);
        if (whole >= form.count) {
            std::memcpy(rounded_, form.digits, form.count);
            count_ = form.count;
            zeros_ = whole - form.count;
            return;
        }
        // whole < count <= 16: a carry out of the first digit makes 17 digits, "1" and zeros.
        rounded_[0] = '1';
        std::memcpy(rounded_ + 1, form.digits, whole);
        const bool carried = form.digits[whole] >= '5' && increment_digits(rounded_ + 1, whole);
        const std::size_t start = carried ? 0 : 1;
        count_ = whole + 1 - start;
        std::memmove(rounded_, rounded_ + start, count_);
    }

    // The characters of the text without sign and padding.
    std::size_t length() const
    {
        const std::size_t digits = count_ + zeros_;
        const std::size_t shown = digits > decimals_ ? digits : std::size_t{decimals_} + 1;
        return shown + (decimals_ > 0 ? 1 : 0);
    }

    // Writes the length() characters at `out`; returns their end.
    char* write(char* out) const
    {
        const std::size_t digits = count_ + zeros_;
        const std::size_t shown = digits > decimals_ ? digits : std::size_t{decimals_} + 1;
        const std::size_t point_before = shown - decimals_; // digits before the full stop
        const std::size_t leading = shown - digits;
        for (std::size_t i = 0; i < shown; ++i) {
            if (decimals_ > 0 && i == point_before)
                *out++ = '.';
            *out++ = i < leading ? '0' : i < leading + count_ ? rounded_[i - leading] : '0';
        }
        return out;
    }

private:
    char rounded_[SIGNIFICANT + 1];
    std::size_t count_ = 0;
    std::size_t zeros_ = 0;
    unsigned decimals_;
};

// A non-finite value's text, or null.
const char* non_finite_text(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return nullptr;
}

// A value's text without its padding: "nan", "inf" or "-inf", or the sign and the
// rounded digits.
struct number_text {
    explicit number_text(double value, unsigned decimals)
        : special(non_finite_text(value)), negative(special == nullptr && std::signbit(value) && value != 0),
          rounded(value == 0 || special != nullptr ? sixteen_digit_form{} : significant_form(std::fabs(value)),
                  decimals)
    {
    }

    std::size_t length() const
    {
        return special != nullptr ? std::strlen(special) : (negative ? 1 : 0) + rounded.length();
    }

    char* write(char* out) const
    {
        if (special != nullptr) {
            const std::size_t size = std::strlen(special);
            std::memcpy(out, special, size);
            return out + size;
        }
        if (negative)
            *out++ = '-';
        return rounded.write(out);
    }

    const char* special;
    bool negative;
    rounded_text rounded;
};

// The exact path into a buffer: the text of format_number(value, decimals, min_width).
char* write_exact(char* out, double value, unsigned decimals, unsigned min_width)
{
    const number_text text(value, decimals);
    const std::size_t length = text.length();
    if (length < min_width) {
        std::memset(out, ' ', min_width - length);
        out += min_width - length;
    }
    return text.write(out);
}

// ---------------------------------------------------------------------------------------
// Quote line path.

// The four decimal digits of every number below 10^4 as ASCII, the first digit in the
// lowest byte. One load gives four digits where pairs take twice the divisions, loads
// and shifts; of the 40 KB, a run touches the entries its dates and prices use.
constexpr auto FOUR_DIGITS = [] {
    std::array<std::uint32_t, 10000> table{};
    for (std::uint32_t i = 0; i < 10000; ++i)
        table[i] =
            (0x30u + i / 1000) | (0x30u + i / 100 % 10) << 8 | (0x30u + i / 10 % 10) << 16 | (0x30u + i % 10) << 24;
    return table;
}();

constexpr std::uint32_t ASCII_ZEROS_32 = 0x30303030u;
constexpr std::uint64_t ASCII_ZEROS = 0x3030303030303030ull;
constexpr std::uint64_t ASCII_SPACES = 0x2020202020202020ull;

// Magnitudes below this have at most 8 integer digits, even after rounding (the largest
// float below it is 99999992).
constexpr float QUOTE_PATH_LIMIT = 1e8f;

// Stores the 8 bytes of `text`, its lowest byte first.
inline void store_text(char* out, std::uint64_t text)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &text, 8);
    } else {
        unsigned char bytes[8];
        for (unsigned i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(text >> (8 * i));
        std::memcpy(out, bytes, 8);
    }
}

// The digits of `value` (below 10^8) without leading zeros, as text in a word, and
// their count.
struct digit_text {
    std::uint64_t text;
    unsigned count;
};

inline digit_text whole_digits(std::uint32_t value)
{
    if (value < 10000) {
        const std::uint32_t digits = FOUR_DIGITS[value];
        // Leading '0' bytes, the last digit always kept.
        const unsigned leading = static_cast<unsigned>(std::countr_zero((digits - ASCII_ZEROS_32) | (1u << 24))) / 8;
        return {std::uint64_t{digits} >> (8 * leading), 4 - leading};
    }
    const std::uint32_t high = value / 10000;
    const std::uint64_t digits = FOUR_DIGITS[high] | std::uint64_t{FOUR_DIGITS[value - high * 10000]} << 32;
    const unsigned leading =
        static_cast<unsigned>(std::countr_zero((digits - ASCII_ZEROS) | (std::uint64_t{1} << 56))) / 8;
    return {digits >> (8 * leading), 8 - leading};
}

// Why plain rounding of the exact value is the rule here: step 2 could change a text only
// by lifting a value lying just below a halfway point h (a 5 at the place after the last
// decimal) onto it, from within (1 - t) units of d16, less than |value| * 10^-15 / 2. But
// h - |value| is a positive multiple of 2^-k * 10^-decimals, where |value| = m * 2^-k
// with m below 2^24, so at least |value| * 2^-24 * 10^-6, which is larger. Cutting to 16
// digits never takes a value below h either: h itself has at most 15 digits here.
//
// The arithmetic is exact in binary64: the magnitude times 10^decimals (a 24-bit
// significand times at most 2^6 * 15625) fits in 38 bits, and adding 0.5 spans at most 53
// bits below 2^47, except where the product is below 2^-16 and the sum cannot reach 1
// anyway. The conversions go through a signed integer: the sum is below 2^47, and the
// unsigned conversion branches.

// True for a value the quote line path takes: a magnitude below QUOTE_PATH_LIMIT. NaN is
// above it in bits.
inline bool in_quote_path(float value)
{
    return (std::bit_cast<std::uint32_t>(value) & 0x7fffffffu) < std::bit_cast<std::uint32_t>(QUOTE_PATH_LIMIT);
}

// The date field of a value in the quote line path, 0 decimals and at least 6
// characters, and the space after it. Writes up to 8 bytes past their end.
static_assert(DATE_FIELD.decimals == 0 && DATE_FIELD.min_width == 6, "the date field's path is written for these");
[[gnu::always_inline]] inline char* date_field_and_space(char* out, float value)
{
    const auto whole =
        // NOLINTNEXTLINE(bugprone-incorrect-roundings): the sum is exact in binary64 (above)
        static_cast<std::uint32_t>(static_cast<std::int64_t>(static_cast<double>(std::fabs(value)) + 0.5));
    const bool negative = std::bit_cast<std::uint32_t>(value) > 0x80000000u; // the sign bit, and not -0.0
    const digit_text digits = whole_digits(whole);
    const unsigned length = (negative ? 1 : 0) + digits.count;
    store_text(out, ASCII_SPACES);
    out += length < 6 ? 6 - length : 0;
    *out = '-';
    out += negative ? 1 : 0;
    store_text(out, digits.text);
    out[digits.count] = ' ';
    return out + digits.count + 1;
}

// The close field of a non-negative value in the quote line path: 6 decimals, no
// padding. Writes up to 8 bytes past its end.
static_assert(CLOSE_FIELD.decimals == 6 && CLOSE_FIELD.min_width == 0, "the close field's path is written for these");
[[gnu::always_inline]] inline char* close_digits(char* out, float magnitude)
{
    const auto scaled =
        // NOLINTNEXTLINE(bugprone-incorrect-roundings): the sum is exact in binary64 (above)
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<double>(magnitude) * 1e6 + 0.5));
    const auto whole = static_cast<std::uint32_t>(scaled / 1000000);
    const auto fraction = static_cast<std::uint32_t>(scaled - std::uint64_t{whole} * 1000000);
    const digit_text digits = whole_digits(whole);
    store_text(out, digits.text);
    out += digits.count;
    // ".", the last two of the four digits of fraction / 10^4, the four of the rest.
    const std::uint32_t fraction_high = fraction / 10000;
    const std::uint32_t fraction_low = fraction - fraction_high * 10000;
    store_text(out, std::uint64_t{'.'} | std::uint64_t{FOUR_DIGITS[fraction_high] >> 16} << 8 |
                        std::uint64_t{FOUR_DIGITS[fraction_low]} << 24);
    return out + 7;
}

// The close field of any value in the quote line path.
inline char* close_field(char* out, float value)
{
    if (std::bit_cast<std::uint32_t>(value) > 0x80000000u) // the sign bit, and not -0.0
        *out++ = '-';
    return close_digits(out, std::fabs(value));
}

// The quote numbers of any values: each field through the quote line path where it
// takes the value, else through the exact path.
[[gnu::noinline]] char* any_quote_numbers(char* out, float date, float close)
{
    if (in_quote_path(date)) {
        out = date_field_and_space(out, date);
    } else {
        out = write_exact(out, date, DATE_FIELD.decimals, DATE_FIELD.min_width);
        *out++ = ' ';
    }
    return in_quote_path(close) ? close_field(out, close)
                                : write_exact(out, close, CLOSE_FIELD.decimals, CLOSE_FIELD.min_width);
}

// The usual line, a whole date of six or seven digits (YYMMDD, CYYMMDD) and a close from
// +0.0 to below the limit, in one pass without a call: branches that the processor predicts
// give the date's length, so that the close's stores wait for none of the date's
// arithmetic. Positive floats order as their bit patterns.
[[gnu::always_inline]] inline char* quote_numbers(char* out, float date, float close)
{
    constexpr std::uint32_t SIX_DIGITS = std::bit_cast<std::uint32_t>(1e5f);
    constexpr std::uint32_t EIGHT_DIGITS = std::bit_cast<std::uint32_t>(1e7f);
    constexpr std::uint32_t CLOSE_LIMIT = std::bit_cast<std::uint32_t>(QUOTE_PATH_LIMIT);
    if (std::bit_cast<std::uint32_t>(date) - SIX_DIGITS < EIGHT_DIGITS - SIX_DIGITS &&
        std::bit_cast<std::uint32_t>(close) < CLOSE_LIMIT) {
        const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(date));
        if (static_cast<float>(static_cast<std::int32_t>(whole)) == date) [[likely]] {
            const std::uint32_t high = whole / 10000;
            const std::uint64_t low = FOUR_DIGITS[whole - high * 10000];
            char* p;
            if (whole >= 1000000) {
                store_text(out, FOUR_DIGITS[high] >> 8 | low << 24 | std::uint64_t{' '} << 56);
                p = out + 8;
            } else {
                store_text(out, FOUR_DIGITS[high] >> 16 | low << 16 | std::uint64_t{' '} << 48);
                p = out + 7;
            }
            return close_digits(p, close);
        }
    }
    return any_quote_numbers(out, date, close);
}

} // namespace

std::string format_number(double value, unsigned decimals, unsigned min_width)
{
    const number_text text(value, decimals);
    const std::size_t length = text.length();
    std::string result(length < min_width ? min_width : length, ' ');
    text.write(result.data() + (result.size() - length));
    return result;
}

char* append_quote_numbers(char* out, float date, float close) { return quote_numbers(out, date, close); }

// NOLINTBEGIN(bugprone-not-null-terminated-result): the bytes of a line, not a C string
char* append_quote_lines(char* out, const quote_values* lines, std::size_t count)
{
    for (const quote_values* line = lines; line != lines + count; ++line) {
        std::memcpy(out, "Q ", 2);
        out = quote_numbers(out + 2, line->date, line->close);
        std::memcpy(out, "\r\n", 2);
        out += 2;
    }
    return out;
}

char* append_record_quote_lines(char* out, const unsigned char* records, std::size_t count, std::size_t record_bytes,
                                std::size_t date_offset, std::size_t close_offset)
{
    for (const unsigned char* record = records; count > 0; --count, record += record_bytes) {
        std::memcpy(out, "Q ", 2);
        out = quote_numbers(out + 2, mbf_single_value(record + date_offset), mbf_single_value(record + close_offset));
        std::memcpy(out, "\r\n", 2);
        out += 2;
    }
    return out;
}
// NOLINTEND(bugprone-not-null-terminated-result)

// The number rule, in two paths that give the same text:
//  - the general path expands the double exactly into decimal digits (a bignum in base
//    10^9) and applies the rule's steps on the digit string; any double, any decimals;
//  - append_fixed, for the quote lines, works in integers on the double's bits and
//    writes the digits directly, handing everything it cannot prove to the general path.
#include "export/number_format.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Digits of the 16-digit form's carry threshold t = 1 - 922 * 2^-64 * 10^16, a finite
// decimal of 48 digits after the point. The digits dropped after d16, read as a fraction,
// carry into d16 when they are at least t. Since t ends at its 48th digit, comparing the
// first 48 dropped digits decides (a longer tail can only add to an equal prefix).
constexpr char CARRY_THRESHOLD[] = "500182798484182455922564258798956871032714843750";
constexpr std::size_t CARRY_THRESHOLD_DIGITS = sizeof CARRY_THRESHOLD - 1;
static_assert(CARRY_THRESHOLD_DIGITS == 48);

constexpr std::size_t SIGNIFICANT = static_cast<std::size_t>(MAX_SIGNIFICANT_DIGITS);

// ---------------------------------------------------------------------------------------
// General path.

// An unsigned integer in base 10^9, least significant limb first. The largest number
// needed is a 53-bit significand times 5^1074 (about 10^767), or times 2^971 (below 2^1024).
class decimal_bignum {
public:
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

    // The decimal digits, most significant first, without leading zeros ("" for zero).
    std::string digits() const
    {
        std::string text(size_ * 9, '0');
        for (std::size_t i = 0; i < size_; ++i) {
            std::uint32_t limb = limbs_[i];
            for (std::size_t d = text.size() - 9 * i; limb != 0; limb /= 10)
                text[--d] = static_cast<char>('0' + limb % 10);
        }
        const std::size_t first = text.find_first_not_of('0');
        text.erase(0, first == std::string::npos ? text.size() : first);
        return text;
    }

private:
    static constexpr std::uint32_t BASE = 1000000000;
    static constexpr std::size_t MAX_LIMBS = 90;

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

// A positive value as 0.d1d2d3... x 10^exponent, d1 not 0 and no trailing zero digits.
struct decimal_form {
    std::string digits;
    int exponent = 0;
};

// The exact decimal expansion of a finite positive double.
decimal_form exact_expansion(double magnitude)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    int binary_exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0)
        significand |= std::uint64_t{1} << 52;
    const int trailing = std::countr_zero(significand);
    significand >>= trailing;
    binary_exponent += trailing;

    decimal_bignum number(significand);
    decimal_form form;
    if (binary_exponent >= 0) {
        number.multiply_by_power_of_two(static_cast<unsigned>(binary_exponent));
        form.digits = number.digits();
        form.exponent = static_cast<int>(form.digits.size());
    } else {
        // m * 2^-k = m * 5^k / 10^k: the digits of m * 5^k with the point k places in.
        const unsigned k = static_cast<unsigned>(-binary_exponent);
        number.multiply_by_power_of_five(k);
        form.digits = number.digits();
        form.exponent = static_cast<int>(form.digits.size()) - static_cast<int>(k);
    }
    const std::size_t last = form.digits.find_last_not_of('0');
    form.digits.resize(last + 1);
    return form;
}

// Adds one unit to the last digit of a digit string; true when it carries out of the first.
bool increment_digits(std::string& digits)
{
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// Step 2: the first 16 significant digits, d16 raised when the dropped part reaches t.
void cut_to_significant_digits(decimal_form& form)
{
    if (form.digits.size() <= SIGNIFICANT)
        return;
    bool carry = true;  // a dropped part equal to t through all of t's digits carries
    for (std::size_t i = 0; i < CARRY_THRESHOLD_DIGITS; ++i) {
        const std::size_t at = SIGNIFICANT + i;
        const char dropped = at < form.digits.size() ? form.digits[at] : '0';
        if (dropped != CARRY_THRESHOLD[i]) {
            carry = dropped > CARRY_THRESHOLD[i];
            break;
        }
    }
    form.digits.resize(SIGNIFICANT);
    if (carry && increment_digits(form.digits)) {
        form.digits.assign(1, '1');
        ++form.exponent;
    }
    form.digits.resize(form.digits.find_last_not_of('0') + 1);
}

// Steps 3 and 4 for a positive 16-digit form: the digits of the magnitude rounded to
// `decimals` places, halves up, with a full stop before the last `decimals` of them.
std::string rounded_text(const decimal_form& form, unsigned decimals)
{
    // `kept` digits run from d1 down to the decimals-th place after the point; the place
    // after it is digit index `kept` of the form (digits beyond the form are 0).
    const long long kept = static_cast<long long>(form.exponent) + decimals;
    std::string scaled;  // the magnitude times 10^decimals, rounded; may have leading zeros
    if (kept >= 0) {
        const std::size_t count = static_cast<std::size_t>(kept);
        scaled = form.digits.substr(0, count);
        scaled.resize(count, '0');
        const bool round_up = count < form.digits.size() && form.digits[count] >= '5';
        if (round_up && increment_digits(scaled))
            scaled.insert(scaled.begin(), '1');
    }
    const std::size_t first = scaled.find_first_not_of('0');
    scaled.erase(0, first == std::string::npos ? scaled.size() : first);
    if (scaled.size() < decimals + 1)
        scaled.insert(0, decimals + 1 - scaled.size(), '0');
    if (decimals > 0)
        scaled.insert(scaled.size() - decimals, 1, '.');
    return scaled;
}

std::string padded(std::string text, unsigned min_width)
{
    if (text.size() < min_width)
        text.insert(0, min_width - text.size(), ' ');
    return text;
}

// ---------------------------------------------------------------------------------------
// Fast path.

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
constexpr unsigned FAST_DECIMALS_MAX = 6;
constexpr unsigned FAST_WIDTH_MAX = 16;

// Below these magnitudes (0.2 * 10^-decimals) the text is a zero: the value times
// 10^decimals is under 0.25 even after step 2, which moves a value by far less than that.
constexpr double ZERO_BELOW[] = {2e-1, 2e-2, 2e-3, 2e-4, 2e-5, 2e-6, 2e-7};

constexpr double TEN_TO_THE_16 = 1e16;  // exact in binary64

// The count of decimal digits, 1 for zero.
unsigned digit_count(std::uint64_t value)
{
    value |= 1;  // changes no count, and gives zero one digit
    static constexpr std::uint64_t POWERS[] = {1,
                                               10,
                                               100,
                                               1000,
                                               10000,
                                               100000,
                                               1000000,
                                               10000000,
                                               100000000,
                                               1000000000,
                                               10000000000,
                                               100000000000,
                                               1000000000000,
                                               10000000000000,
                                               100000000000000,
                                               1000000000000000,
                                               10000000000000000,
                                               100000000000000000,
                                               1000000000000000000,
                                               10000000000000000000u};
    // log10(2) ~ 1233 / 4096 gives the count or one more.
    const unsigned guess = (static_cast<unsigned>(std::bit_width(value)) * 1233) >> 12;
    return guess + 1 - (value < POWERS[guess] ? 1 : 0);
}

// Writes the decimal digits of `value` ending just before `end`; returns their start.
char* write_integer_backward(char* end, std::uint64_t value)
{
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, DIGIT_PAIRS + 2 * value, 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// Fills 0 to 16 bytes from a constant with at most two overlapping fixed-size stores (a
// memset of a length known only at run time costs as much as the digits).
void fill_short(char* to, const char* sixteen, std::size_t length)
{
    if (length >= 8) {
        std::memcpy(to, sixteen, 8);
        std::memcpy(to + length - 8, sixteen, 8);
    } else if (length >= 4) {
        std::memcpy(to, sixteen, 4);
        std::memcpy(to + length - 4, sixteen, 4);
    } else if (length > 0) {
        to[0] = sixteen[0];
        to[length / 2] = sixteen[0];
        to[length - 1] = sixteen[0];
    }
}

constexpr char SPACES[] = "                ";
constexpr char ZEROS[] = "0000000000000000";

// Writes the fixed text of a magnitude given as `number` / 10^decimals (`scaled`) or as
// the integer `number` with zero decimals, straight into `out`: the digits go backward
// from the text's end, which the digit count gives beforehand, so nothing is staged in
// a buffer and copied (reading back bytes just stored in pieces stalls the processor).
char* write_fixed(char* out, bool negative, std::uint64_t number, bool scaled, unsigned decimals, unsigned min_width)
{
    const unsigned digits = digit_count(number);
    const unsigned integer_digits = !scaled ? digits : digits > decimals ? digits - decimals : 1;
    const unsigned length = (negative ? 1 : 0) + integer_digits + (decimals > 0 ? decimals + 1 : 0);
    const unsigned pad = min_width > length ? min_width - length : 0;
    fill_short(out, SPACES, pad);
    char* const end = out + pad + length;
    char* p = end;
    if (decimals > 0) {
        if (scaled) {
            if (decimals & 1) {
                *--p = static_cast<char>('0' + number % 10);
                number /= 10;
            }
            for (unsigned i = decimals / 2; i > 0; --i) {
                p -= 2;
                std::memcpy(p, DIGIT_PAIRS + 2 * (number % 100), 2);
                number /= 100;
            }
        } else {
            p -= decimals;
            fill_short(p, ZEROS, decimals);
        }
        *--p = '.';
    }
    p = write_integer_backward(p, number);
    if (negative)
        p[-1] = '-';
    return end;
}

char* append_general(char* out, double value, unsigned decimals, unsigned min_width)
{
    const std::string text = format_number(value, decimals, min_width);
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

std::string format_number(double value, unsigned decimals, unsigned min_width)
{
    if (std::isnan(value))
        return padded("nan", min_width);
    const bool negative = std::signbit(value) && value != 0;
    if (std::isinf(value))
        return padded(negative ? "-inf" : "inf", min_width);

    std::string text;
    if (value == 0) {
        text = rounded_text(decimal_form{}, decimals);
    } else {
        decimal_form form = exact_expansion(std::fabs(value));
        cut_to_significant_digits(form);
        text = rounded_text(form, decimals);
    }
    if (negative)
        text.insert(text.begin(), '-');
    return padded(std::move(text), min_width);
}

char* append_fixed(char* out, double value, unsigned decimals, unsigned min_width)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const unsigned biased = static_cast<unsigned>((bits >> 52) & 0x7ff);
    const double magnitude = std::fabs(value);
    if (decimals > FAST_DECIMALS_MAX || min_width > FAST_WIDTH_MAX || biased == 0x7ff ||
        magnitude >= TEN_TO_THE_16)
        return append_general(out, value, decimals, min_width);

    const bool negative = (bits >> 63) != 0 && value != 0;
    if (magnitude < ZERO_BELOW[decimals])
        return write_fixed(out, negative, 0, false, decimals, min_width);

    // A normal number from here on (every subnormal is below the zero bound).
    std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int binary_exponent = static_cast<int>(biased) - 1075;
    if (binary_exponent >= 0)
        return write_fixed(out, negative, significand << binary_exponent, false, decimals, min_width);
    const unsigned fraction_bits = static_cast<unsigned>(-binary_exponent);
    const unsigned trailing = static_cast<unsigned>(std::countr_zero(significand));
    if (trailing >= fraction_bits)
        return write_fixed(out, negative, significand >> fraction_bits, false, decimals, min_width);

    significand >>= trailing;
    const unsigned k = fraction_bits - trailing;  // magnitude = significand / 2^k, k >= 1
    if (significand < (std::uint64_t{1} << 24)) {
        // Every float with a fraction lands here. The magnitude lies in [2^-23, 2^23), so
        // k <= 47 and significand * 10^6 + 2^(k-1) < 2^48: exact in 64 bits.
        // Step 2 cannot change this text. It could only by lifting a value lying just below
        // a halfway point h (a 5 at the place after the last decimal) within half a unit of
        // d16, that is within |value| * 10^-15 / 2. But (h - |value|) * 10^decimals is a
        // positive multiple of 2^-k = |value| / significand > |value| * 10^-8.
        const std::uint64_t scaled = significand * POWERS_OF_TEN[decimals];
        const std::uint64_t rounded = (scaled + (std::uint64_t{1} << (k - 1))) >> k;
        return write_fixed(out, negative, rounded, true, decimals, min_width);
    }
#if defined(__SIZEOF_INT128__)
    // A wider significand, below 2^53: k <= 75 and significand * 10^6 < 2^73.
    using u128 = unsigned __int128;
    constexpr std::uint64_t SCALED_LIMIT = 1000000000000000;  // 10^15
    const u128 scaled = static_cast<u128>(significand) * POWERS_OF_TEN[decimals];
    // Below 10^15 after scaling, the place after the last decimal lies within the 16-digit
    // form, and step 2 changes the rounding only of a value just below a halfway point,
    // within (1 - t) units of d16. A unit of d16 is at most |value| * 10^-15, below
    // (whole + 1) * 10^-15 after scaling. Those values, and larger ones, take the general path.
    if ((scaled >> k) >= SCALED_LIMIT - 1)
        return append_general(out, value, decimals, min_width);
    const auto whole = static_cast<std::uint64_t>(scaled >> k);
    const u128 remainder = scaled & ((u128{1} << k) - 1);
    const u128 half = u128{1} << (k - 1);
    if (remainder < half && (half - remainder) * SCALED_LIMIT <= (u128{whole} + 1) << k)
        return append_general(out, value, decimals, min_width);
    return write_fixed(out, negative, whole + (remainder >= half ? 1 : 0), true, decimals, min_width);
#else
    return append_general(out, value, decimals, min_width);
#endif
}

namespace {

// The 8 decimal digits of `value` (below 10^8) as byte values 0..9, the most significant
// in the lowest byte (the first in memory on a little-endian machine), by lane-wise
// multiply-shift division: 10^4 into two 32-bit lanes, 100 into 16-bit lanes, 10 into bytes.
inline std::uint64_t eight_digits(std::uint32_t value)
{
    const std::uint64_t high = value / 10000;
    std::uint64_t lanes = high | (std::uint64_t{value - static_cast<std::uint32_t>(high) * 10000} << 32);
    const std::uint64_t hundreds = ((lanes * 10486) >> 20) & 0x0000007F0000007Full;
    lanes = hundreds | ((lanes - hundreds * 100) << 16);
    const std::uint64_t tens = ((lanes * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((lanes - tens * 10) << 8);
}

constexpr std::uint64_t ASCII_ZEROS = 0x3030303030303030ull;
constexpr double BINARY32_FAST_LIMIT = 1e8; // integer parts of up to 8 digits
constexpr std::uint32_t POWERS_OF_TEN_32[] = {1, 10, 100, 1000, 10000, 100000, 1000000,
                                              10000000, 100000000};

} // namespace

template <unsigned Decimals, unsigned MinWidth>
char* append_fixed_binary32(char* out, float value)
{
    static_assert(Decimals <= FAST_DECIMALS_MAX && MinWidth <= FAST_WIDTH_MAX);
    if constexpr (std::endian::native != std::endian::little)
        return append_fixed(out, value, Decimals, MinWidth);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const float magnitude = std::fabs(value);
    // NaN fails the comparison too.
    if (!(magnitude < static_cast<float>(BINARY32_FAST_LIMIT)))
        return append_fixed(out, value, Decimals, MinWidth);

    // The magnitude times 10^Decimals, rounded halves up. As in append_fixed, step 2 of the
    // rule never changes a binary32 value's text, so this is exact. So is the arithmetic in
    // binary64: the product of a 24-bit significand and 10^Decimals (at most 2^6 * 15625)
    // fits in 38 bits, and adding 0.5 to it spans at most 53 bits below 2^27, except where
    // the product is below 2^-40 and the sum cannot reach 1 anyway.
    // (Through a signed conversion: the value is below 2^47, and the unsigned one branches.)
    const auto rounded = static_cast<std::uint64_t>(static_cast<std::int64_t>(
        static_cast<double>(magnitude) * static_cast<double>(POWERS_OF_TEN[Decimals]) + 0.5));
    const auto whole = static_cast<std::uint32_t>(rounded / POWERS_OF_TEN[Decimals]);
    const auto fraction = static_cast<std::uint32_t>(rounded % POWERS_OF_TEN[Decimals]);
    const std::uint64_t whole_digits = eight_digits(whole);

    const unsigned leading_zeros =
        static_cast<unsigned>(std::countr_zero(whole_digits | (std::uint64_t{1} << 56))) / 8;
    const unsigned whole_length = 8 - leading_zeros;
    const bool negative = bits > 0x80000000u; // the sign bit, and not -0.0
    const unsigned length = (negative ? 1 : 0) + whole_length + (Decimals > 0 ? Decimals + 1 : 0);

    char* p = out;
    if constexpr (MinWidth > 0) {
        std::memcpy(out, SPACES, 16);
        if (length < MinWidth)
            p += MinWidth - length;
    }
    *p = '-';
    p += negative ? 1 : 0;
    const std::uint64_t whole_text = (whole_digits + ASCII_ZEROS) >> (8 * leading_zeros);
    std::memcpy(p, &whole_text, 8);
    p += whole_length;
    if constexpr (Decimals > 0) {
        *p++ = '.';
        const std::uint64_t fraction_text =
            eight_digits(fraction * POWERS_OF_TEN_32[8 - Decimals]) + ASCII_ZEROS;
        std::memcpy(p, &fraction_text, 8);
        p += Decimals;
    }
    return p;
}

template char* append_fixed_binary32<0, 6>(char*, float);
template char* append_fixed_binary32<6, 0>(char*, float);

namespace {

// The four decimal digits of every number below 10^4 as ASCII, the first digit in the
// lowest byte (the first in memory on a little-endian machine). One load gives four
// digits where pairs take twice the divisions, loads and shifts; of the 40 KB, a run
// touches the entries its dates and prices use.
constexpr auto FOUR_DIGITS = [] {
    std::array<std::uint32_t, 10000> table{};
    for (std::uint32_t i = 0; i < 10000; ++i)
        table[i] = (0x30u + i / 1000) | (0x30u + i / 100 % 10) << 8 | (0x30u + i / 10 % 10) << 16 |
                   (0x30u + i % 10) << 24;
    return table;
}();

constexpr std::uint32_t ASCII_ZEROS_32 = 0x30303030u;

// Writes the digits of `value` (below 10^8) without leading zeros at `out`, storing 8
// bytes; returns the end of the digits.
inline char* write_whole_digits(char* out, std::uint32_t value)
{
    if (value < 10000) {
        const std::uint32_t digits = FOUR_DIGITS[value];
        // Leading '0' bytes, the last digit always kept.
        const unsigned leading = static_cast<unsigned>(std::countr_zero((digits - ASCII_ZEROS_32) | (1u << 24))) / 8;
        const std::uint64_t text = digits >> (8 * leading);
        std::memcpy(out, &text, 8);
        return out + 4 - leading;
    }
    const std::uint32_t high = value / 10000;
    const std::uint64_t digits = FOUR_DIGITS[high] | std::uint64_t{FOUR_DIGITS[value - high * 10000]} << 32;
    const unsigned leading = static_cast<unsigned>(std::countr_zero(digits - ASCII_ZEROS)) / 8;
    const std::uint64_t text = digits >> (8 * leading);
    std::memcpy(out, &text, 8);
    return out + 8 - leading;
}

} // namespace

namespace {

// The usual quote line in one pass, with as few instructions as possible (the work is
// bound by their count, not by their latency): a date that holds a whole number of six or
// seven digits (YYMMDD and CYYMMDD) and a close from 0 to below 10^8. The ranges are
// checked on the bits (positive floats order as their bit patterns); everything else,
// negative closes included, takes append_fixed_binary32 for both fields. Texts are
// built in 64-bit words and stored whole; later stores overwrite the spare bytes.
[[gnu::always_inline]] inline char* quote_numbers(char* out, float date, float close)
{
    constexpr std::uint32_t DATE_LOW = std::bit_cast<std::uint32_t>(1e5f);
    constexpr std::uint32_t DATE_HIGH = std::bit_cast<std::uint32_t>(1e7f);
    constexpr std::uint32_t CLOSE_HIGH = std::bit_cast<std::uint32_t>(static_cast<float>(BINARY32_FAST_LIMIT));
    const std::uint32_t date_bits = std::bit_cast<std::uint32_t>(date);
    const std::uint32_t close_bits = std::bit_cast<std::uint32_t>(close);
    const bool in_range =
        std::endian::native == std::endian::little && date_bits - DATE_LOW < DATE_HIGH - DATE_LOW && close_bits < CLOSE_HIGH;
    const auto whole_date = static_cast<std::uint32_t>(static_cast<std::int32_t>(in_range ? date : 0.0f));
    if (!in_range || static_cast<float>(static_cast<std::int32_t>(whole_date)) != date) {
        char* p = append_fixed_binary32<0, 6>(out, date);
        *p++ = ' ';
        return append_fixed_binary32<6, 0>(p, close);
    }

    // The date and the space after it: CYY or YY from the digits of the upper part, then MMDD.
    const std::uint32_t date_high = whole_date / 10000;
    const std::uint64_t date_low = FOUR_DIGITS[whole_date - date_high * 10000];
    char* p;
    if (whole_date >= 1000000) {
        const std::uint64_t text = FOUR_DIGITS[date_high] >> 8 | date_low << 24 | std::uint64_t{' '} << 56;
        std::memcpy(out, &text, 8);
        p = out + 8;
    } else {
        const std::uint64_t text = FOUR_DIGITS[date_high] >> 16 | date_low << 16 | std::uint64_t{' '} << 48;
        std::memcpy(out, &text, 8);
        p = out + 7;
    }

    // The close times 10^6, rounded halves up: exact, as argued in append_fixed_binary32.
    const auto scaled =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<double>(close) * 1e6 + 0.5));
    const auto whole = static_cast<std::uint32_t>(scaled / 1000000);
    const auto fraction = static_cast<std::uint32_t>(scaled - std::uint64_t{whole} * 1000000);
    const std::uint32_t fraction_high = fraction / 10000;
    const std::uint32_t fraction_low = fraction - fraction_high * 10000;
    p = write_whole_digits(p, whole);
    // ".", the two digits of fraction_high (the last two of its four), the four of fraction_low.
    const std::uint64_t fraction_text = std::uint64_t{'.'} | std::uint64_t{FOUR_DIGITS[fraction_high] >> 16} << 8 |
                                        std::uint64_t{FOUR_DIGITS[fraction_low]} << 24;
    std::memcpy(p, &fraction_text, 8);
    return p + 7;
}

} // namespace

char* append_quote_numbers(char* out, float date, float close) { return quote_numbers(out, date, close); }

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

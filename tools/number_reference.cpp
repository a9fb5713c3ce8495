/*
 * Turns a double into fixed-point text by integer arithmetic on decimal digits, with no
 * floating-point rounding at any step. A finite value passes through expand, which gives its exact
 * digits and exponent, then through sixteen_digit_form, which reduces them to at most 16 digits,
 * then through rounded, which lays out places, sign and padding. format_exact leaves out the
 * middle stage, so comparing its text with that of format shows what the reduction changed.
 * near_carry_threshold looks at the same exact digits and tells whether the reduction was a close
 * call.
 */
#include "number_reference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace number_reference {
namespace {

// Decimal digits 0..9, most significant first.
using digit_string = std::vector<std::uint8_t>;

// The largest step for which a digit times 2^step plus a carry below 2^step, and a
// remainder below 2^step times 10 plus 9, stay below 2^63.
constexpr unsigned MAX_STEP = 56;

void double_in_steps(digit_string& number, unsigned times)
{
    while (times > 0) {
        const unsigned step = std::min(times, MAX_STEP);
        std::uint64_t carry = 0;
        // Runs from the last digit up. A digit times 2^step plus a carry below 2^step is below 10
        // * 2^step, so the next carry is again below 2^step.
        for (auto it = number.rbegin(); it != number.rend(); ++it) {
            const std::uint64_t current = (std::uint64_t{*it} << step) + carry;
            *it = static_cast<std::uint8_t>(current % 10);
            carry = current / 10;
        }
        // The carry left after the first digit may itself have many digits; they become the new
        // leading ones.
        digit_string head;
        for (; carry != 0; carry /= 10)
            head.insert(head.begin(), static_cast<std::uint8_t>(carry % 10));
        number.insert(number.begin(), head.begin(), head.end());
        times -= step;
    }
}

// Divides number / 10^fraction_digits by 2^times exactly: each halving step of s bits
// makes the quotient s decimal places longer (x / 2^s = x * 5^s / 10^s).
void halve_in_steps(digit_string& number, int& fraction_digits, unsigned times)
{
    while (times > 0) {
        const unsigned step = std::min(times, MAX_STEP);
        const std::uint64_t mask = (std::uint64_t{1} << step) - 1;
        digit_string quotient;
        quotient.reserve(number.size() + step);
        std::uint64_t remainder = 0;
        // Long division by 2^step with step zeros appended. The remainder stays below 2^step, so
        // each quotient digit is at most 9. Halving 3 once reads 3 and 0, writes 1 and 5, and adds
        // one fraction digit: 1.5. Leading zeros stay in the quotient.
        for (std::size_t i = 0; i < number.size() + step; ++i) {
            const std::uint64_t current = remainder * 10 + (i < number.size() ? number[i] : 0);
            quotient.push_back(static_cast<std::uint8_t>(current >> step));
            remainder = current & mask;
        }
        // Since 10^step is a multiple of 2^step, the appended zeros must use up the remainder.
        if (remainder != 0)
            throw std::logic_error("inexact halving");
        number = std::move(quotient);
        fraction_digits += static_cast<int>(step);
        times -= step;
    }
}

// 922 * 2^-64 = 0.0000000000000000499817...6250, as its 64 digits after the point.
const digit_string& carry_addend()
{
    // Built on the first call; C++ makes this initialisation thread safe, so several threads may
    // arrive at once.
    static const digit_string addend = [] {
        digit_string number{9, 2, 2};
        int fraction_digits = 0;
        halve_in_steps(number, fraction_digits, 64);
        // number / 10^64: keep the last 64 digits (the leading ones are zeros).
        return digit_string(number.end() - fraction_digits, number.end());
    }();
    return addend;
}

std::string to_text(const digit_string& number)
{
    std::string text;
    for (const std::uint8_t d : number)
        text.push_back(static_cast<char>('0' + d));
    return text;
}

digit_string from_text(const std::string& text)
{
    digit_string number;
    for (const char c : text)
        number.push_back(static_cast<std::uint8_t>(c - '0'));
    return number;
}

// Step 2 by its additive reading: 0.d1d2... + 922 * 2^-64, cut after the 16th digit.
decimal_value sixteen_digit_form(const decimal_value& exact)
{
    // Zero must leave here: its sum would be 16 zeros after the cut, and the loop that strips
    // zeros would empty the vector and then read its back.
    if (exact.digits.empty())
        return exact;
    const digit_string& addend = carry_addend();
    digit_string sum = from_text(exact.digits);
    // Padding to the addend's length lets its low digits carry upwards. Dropped digits of exactly
    // 5 become 9 in the 17th place and do not carry, while 5002 does, as 0.5002 + 0.49981...
    // passes 1.
    sum.resize(std::max(sum.size(), addend.size()), 0);
    unsigned carry = 0;
    for (std::size_t i = sum.size(); i-- > 0;) {
        const unsigned total = sum[i] + (i < addend.size() ? addend[i] : 0) + carry;
        sum[i] = static_cast<std::uint8_t>(total % 10);
        carry = total / 10;
    }
    // A carry out of the first place, as from sixteen nines and a 6, leaves 1 followed by at least
    // 16 zeros, hence 0.1 with the exponent one higher.
    if (carry != 0)
        return decimal_value{"1", exact.exponent + 1};
    sum.resize(16);
    while (sum.back() == 0)
        sum.pop_back();
    return decimal_value{to_text(sum), exact.exponent};
}

// Steps 3 to 5: the places from the highest integer place (at least the units) down to
// the one after the last decimal; 5 is added there, and that place is dropped.
std::string rounded(const decimal_value& magnitude, bool negative, unsigned decimals, unsigned min_width)
{
    const long long integer_places = std::max(magnitude.exponent, 1);
    const long long places = integer_places + decimals + 1;
    std::vector<unsigned> fixed(static_cast<std::size_t>(places), 0);
    for (std::size_t j = 0; j < magnitude.digits.size(); ++j) {
        // digit j (from 0) has the place 10^(exponent - 1 - j)
        const long long index = integer_places - magnitude.exponent + static_cast<long long>(j);
        // Digits below the extra place are left out; they cannot alter a result rounded halves up.
        if (index < places)
            fixed[static_cast<std::size_t>(index)] = static_cast<unsigned>(magnitude.digits[j] - '0');
    }
    // With no decimals, 2.5 is held as 2 and 5, becomes 2 and 10, then 3 and 0, and gives 3.
    fixed.back() += 5;
    for (std::size_t i = fixed.size(); i-- > 1;) {
        fixed[i - 1] += fixed[i] / 10;
        fixed[i] %= 10;
    }
    std::string digits;
    // The loop leaves the top place unreduced: 9.5 ends as 10 and 0, so the new leading 1 is
    // written here.
    if (fixed[0] >= 10) {
        digits.push_back('1');
        fixed[0] -= 10;
    }
    for (std::size_t i = 0; i + 1 < fixed.size(); ++i)
        digits.push_back(static_cast<char>('0' + fixed[i]));
    std::string integer_part = digits.substr(0, digits.size() - decimals);
    const std::size_t first = integer_part.find_first_not_of('0');
    integer_part = first == std::string::npos ? "0" : integer_part.substr(first);
    // The sign stays even when the digits round to zero: -0.3 with no decimals gives -0.
    std::string text = negative ? "-" : "";
    text += integer_part;
    if (decimals > 0) {
        text += '.';
        text += digits.substr(digits.size() - decimals);
    }
    // The sign counts towards the width, and longer text is never cut.
    if (text.size() < min_width)
        text = std::string(min_width - text.size(), ' ') + text;
    return text;
}

} // namespace

decimal_value expand(double value)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff)
        throw std::invalid_argument("not finite");
    if (biased == 0 && significand == 0)
        return {};
    // The significand is taken as an integer, so the exponent bias 1023 grows by the 52 fraction
    // bits. Subnormals share the lowest exponent and have no implicit leading bit.
    int power_of_two = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0)
        significand += std::uint64_t{1} << 52;

    digit_string number;
    for (; significand != 0; significand /= 10)
        number.insert(number.begin(), static_cast<std::uint8_t>(significand % 10));
    int fraction_digits = 0;
    if (power_of_two > 0)
        double_in_steps(number, static_cast<unsigned>(power_of_two));
    else
        halve_in_steps(number, fraction_digits, static_cast<unsigned>(-power_of_two));

    const auto first = std::find_if(number.begin(), number.end(), [](std::uint8_t d) { return d != 0; });
    // Goes to zero or below for values under 1: 0.0625 has 55 digits from the first nonzero one
    // and 56 fraction digits, giving exponent -1, that is 0.625 x 10^-1.
    const int integer_digits = static_cast<int>(number.end() - first) - fraction_digits;
    digit_string digits(first, number.end());
    while (digits.back() == 0)
        digits.pop_back();
    return decimal_value{to_text(digits), integer_digits};
}

std::string format(const decimal_value& magnitude, bool negative, unsigned decimals, unsigned min_width)
{
    return rounded(sixteen_digit_form(magnitude), negative, decimals, min_width);
}

std::string format_exact(const decimal_value& magnitude, bool negative, unsigned decimals, unsigned min_width)
{
    return rounded(magnitude, negative, decimals, min_width);
}

bool near_carry_threshold(const decimal_value& magnitude)
{
    // t -/+ 0.0005 through t's 48 digits; the first 48 dropped digits decide.
    static const std::string low = "499682798484182455922564258798956871032714843750";
    static const std::string high = "500682798484182455922564258798956871032714843750";
    if (magnitude.digits.size() <= 16)
        return false;
    // Both bounds have 48 digits, so with zeros filled in, comparing the strings orders them as
    // numbers.
    std::string dropped = magnitude.digits.substr(16, 48);
    dropped.resize(48, '0');
    return dropped >= low && dropped <= high;
}

// Negative zero is passed on as not negative, so it prints without a sign.
std::string format(double value, unsigned decimals, unsigned min_width)
{
    std::string text;
    if (std::isnan(value))
        text = "nan";
    else if (std::isinf(value))
        text = value < 0 ? "-inf" : "inf";
    else
        return format(expand(value), std::signbit(value) && value != 0, decimals, min_width);
    if (text.size() < min_width)
        text = std::string(min_width - text.size(), ' ') + text;
    return text;
}

} // namespace number_reference

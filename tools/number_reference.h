// A slow, independent model of the number rule, for tests and checking tools only.
//
// It shares no code with the product: the exact expansion comes from a plain decimal
// digit string doubled or halved in steps of several bits, the 16-digit form from the
// rule's additive reading (922 * 2^-64 added to the significand, then cut after the 16th
// digit), and the rounding from adding 5 at the place after the last decimal.
#pragma once

#include <string>

namespace number_reference {

// A finite non-negative value as 0.d1d2... x 10^exponent, d1 not 0, no trailing zeros;
// zero has no digits and exponent 0.
struct decimal_value {
    std::string digits;
    int exponent = 0;
};

// The exact decimal expansion of |value| (finite).
decimal_value expand(double value);

// The text under the whole rule, from the expansion of |value| and the sign.
std::string format(const decimal_value& magnitude, bool negative, unsigned decimals, unsigned min_width);

// The text without step 2: the exact expansion rounded to `decimals` places, halves up.
std::string format_exact(const decimal_value& magnitude, bool negative, unsigned decimals, unsigned min_width);

// True when the value has more than 16 significant digits and the dropped ones, read as a
// fraction 0.d17d18..., lie within 0.0005 of the carry threshold: there the rule lets an
// implementation carry or not.
bool near_carry_threshold(const decimal_value& magnitude);

// format() for a whole double, with "nan", "inf" and "-inf" for the non-finite ones.
std::string format(double value, unsigned decimals, unsigned min_width);

} // namespace number_reference

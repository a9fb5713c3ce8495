/*
 * Converts fixed four-byte numbers with mbf_single_to_ieee and compares the result with the
 * expected IEEE word bit for bit. The inputs range from ordinary values to both ends of the
 * exponent range, where the smallest exponents must give zero.
 */
#include "metastock/mbf_single.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct mbf_case {
    const char* name;
    std::array<unsigned char, 4> bytes; // in file order
    std::uint32_t ieee_word;
};

void PrintTo(const mbf_case& c, std::ostream* out) { *out << c.name; }

class mbf_conversion : public testing::TestWithParam<mbf_case> {};

// Comparing words keeps +0.0 and -0.0 apart, which == on floats would not. memcpy reads the bits
// without breaking the aliasing rules.
std::uint32_t bits_of(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST_P(mbf_conversion, gives_the_ieee_word)
{
    const mbf_case& c = GetParam();
    // Starts non-zero, so a conversion that left the result unwritten would fail the zero cases
    // too.
    float result = 12345.0f;
    mbf_single_to_ieee(c.bytes.data(), &result);
    EXPECT_EQ(bits_of(result), c.ieee_word);
}

// The last byte is the exponent, two above the IEEE one, and the top bit of the third byte is the
// sign. For -3.25 the exponent 0x82 becomes 0x80 and 0xD0 gives the sign and fraction 0x50, hence
// 0xC0500000. Exponent byte 3 becomes 1, the smallest normal; 1 and 2 would fall below that and
// give +0.0, whatever the sign bit.
INSTANTIATE_TEST_SUITE_P(
    every_kind_of_value, mbf_conversion,
    testing::Values(mbf_case{"one", {0x00, 0x00, 0x00, 0x81}, 0x3F800000},                      // 1.0
                    mbf_case{"one_half", {0x00, 0x00, 0x00, 0x80}, 0x3F000000},                 // 0.5
                    mbf_case{"minus_one_half", {0x00, 0x00, 0x80, 0x80}, 0xBF000000},           // -0.5
                    mbf_case{"minus_3_25", {0x00, 0x00, 0xD0, 0x82}, 0xC0500000},               // -3.25
                    mbf_case{"value_12_375", {0x00, 0x00, 0x46, 0x84}, 0x41460000},             // 12.375
                    mbf_case{"value_1230_5", {0x00, 0xD0, 0x19, 0x8B}, 0x4499D000},             // 1230.5
                    mbf_case{"date_930105", {0x90, 0x13, 0x63, 0x94}, 0x49631390},              // 930105
                    mbf_case{"smallest_normal", {0x00, 0x00, 0x00, 0x03}, 0x00800000},          // 2^-126
                    mbf_case{"smallest_normal_negative", {0x00, 0x00, 0x80, 0x03}, 0x80800000}, // -2^-126
                    mbf_case{"largest", {0xFF, 0xFF, 0x7F, 0xFF}, 0x7EFFFFFF},                  // largest
                    mbf_case{"most_negative", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFEFFFFFF},            // most negative
                    mbf_case{"zero", {0x00, 0x00, 0x00, 0x00}, 0x00000000},                     // zero
                    mbf_case{"zero_with_the_sign_bit", {0x00, 0x00, 0x80, 0x00}, 0x00000000},   // zero with sign: +0.0
                    mbf_case{"exponent_2_flushed_to_zero", {0xFF, 0xFF, 0xFF, 0x02}, 0x00000000},  // exponent 2 flushed
                    mbf_case{"exponent_1_flushed_to_zero", {0x12, 0x34, 0xD6, 0x01}, 0x00000000}), // exponent 1 flushed
    [](const testing::TestParamInfo<mbf_case>& info) { return std::string(info.param.name); });

} // namespace

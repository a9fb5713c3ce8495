// MBF single values: the 4-byte Microsoft Binary Format floats of the price records.
//
// Bytes in file order b0 b1 b2 b3: b3 is the exponent (0 means zero), bit 7 of b2 the
// sign, the rest the fraction with a hidden 1 - value (1 + f/2^23) * 2^(b3 - 129).
// The IEEE single has its exponent biased by 127, so the conversion only moves bits:
// E = b3 - 2, fraction unchanged. Exponents 0, 1 and 2 have no normal IEEE form and
// give +0.0. The result is never -0.0, denormal, infinite or NaN.
#pragma once

#include <cstdint>
#include <cstring>

// The IEEE binary32 bit pattern of the MBF single whose file bytes, read as one
// little-endian word, are `mbf_word`.
constexpr std::uint32_t mbf_word_to_ieee_bits(std::uint32_t mbf_word)
{
    const std::uint32_t exponent = mbf_word >> 24;
    const std::uint32_t sign = (mbf_word >> 23) & 1u;
    const std::uint32_t fraction = mbf_word & 0x7FFFFFu;
    const std::uint32_t bits = (sign << 31) | ((exponent - 2) << 23) | fraction;
    // A select, not a branch: zeros and normal values mix freely in price data.
    return exponent <= 2 ? 0 : bits;
}

// Converts the 4 MBF bytes at `source` into a native float at `destination` (4 bytes of
// its own). Never fails. Inline: it runs for two values of every record.
inline void mbf_single_to_ieee(const void* source, void* destination)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    const std::uint32_t mbf_word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    const std::uint32_t ieee_bits = mbf_word_to_ieee_bits(mbf_word);
    // Through memcpy: the destination need not be aligned, and the float's byte order is
    // the machine's own.
    float result;
    std::memcpy(&result, &ieee_bits, sizeof result);
    std::memcpy(destination, &result, sizeof result);
}

// The value of the MBF single whose 4 file bytes are at `source`.
inline float mbf_single_value(const void* source)
{
    float value;
    mbf_single_to_ieee(source, &value);
    return value;
}

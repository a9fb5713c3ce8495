#include "metastock/mbf_single.h"

#include <cstring>

void mbf_single_to_ieee(const void* source, void* destination)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    const std::uint32_t mbf_word = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    const std::uint32_t ieee_bits = mbf_word_to_ieee_bits(mbf_word);
    // Through memcpy: the destination may be the very bytes just read, and the float's
    // byte order is the machine's own.
    float result;
    std::memcpy(&result, &ieee_bits, sizeof result);
    std::memcpy(destination, &result, sizeof result);
}

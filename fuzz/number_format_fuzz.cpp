// The number rule on arbitrary doubles: format_number agrees with the slow reference model, or, where the dropped
// digits lie within the rule's latitude around the carry threshold, with one of its two admissible 16-digit forms. A
// binary32 value also goes through the quote line path in both fields, which must give format_number's texts.
//
// Each case takes 10 bytes: decimals, width and flags, then the double's 8 bytes.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/number_format.h"
#include "fuzz_check.h"
#include "number_reference.h"

namespace {

constexpr std::size_t CASE_BYTES = 10;
constexpr unsigned char AS_FLOAT = 0x80; // every price value is a float widened

// The exact expansion cut to 16 digits, with the last one raised or not.
number_reference::decimal_value cut_to_sixteen(const number_reference::decimal_value& exact, bool carry)
{
    number_reference::decimal_value form{exact.digits.substr(0, 16), exact.exponent};
    if (carry) {
        std::size_t i = form.digits.size();
        while (i > 0 && form.digits[i - 1] == '9')
            form.digits[--i] = '0';
        if (i == 0) {
            form.digits.assign(1, '1');
            ++form.exponent;
        } else {
            ++form.digits[i - 1];
        }
    }
    return form;
}

void check_case(double value, unsigned decimals, unsigned width)
{
    const std::string general = format_number(value, decimals, width);
    FUZZ_CHECK(general.size() >= width);

    if (!std::isfinite(value)) {
        FUZZ_CHECK(general == number_reference::format(value, decimals, width));
        return;
    }
    const number_reference::decimal_value exact = number_reference::expand(value);
    const bool negative = std::signbit(value) && value != 0;
    if (general == number_reference::format(exact, negative, decimals, width))
        return;
    FUZZ_CHECK(number_reference::near_carry_threshold(exact));
    FUZZ_CHECK(general == number_reference::format_exact(cut_to_sixteen(exact, false), negative, decimals, width) ||
               general == number_reference::format_exact(cut_to_sixteen(exact, true), negative, decimals, width));
}

// Exactly the room the contract promises, so that ASan sees any byte beyond it.
void check_quote_numbers(float value)
{
    std::vector<char> room(2 * BINARY32_TEXT_MAX + 1 + BINARY32_SCRATCH_BYTES);
    char* const end = append_quote_numbers(room.data(), value, value);
    FUZZ_CHECK(end >= room.data() && end + BINARY32_SCRATCH_BYTES <= room.data() + room.size());
    FUZZ_CHECK(std::string(room.data(), end) == format_number(value, 0, 6) + " " + format_number(value, 6, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (; size >= CASE_BYTES; data += CASE_BYTES, size -= CASE_BYTES) {
        const unsigned decimals = data[0] % 24u;
        const unsigned width = data[1] & 0x3Fu;
        std::uint64_t bits;
        std::memcpy(&bits, data + 2, sizeof bits);
        double value = std::bit_cast<double>(bits);
        if (data[1] & AS_FLOAT) {
            const float binary32 = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
            value = binary32;
            check_quote_numbers(binary32);
        }
        check_case(value, decimals, width);
    }
    return 0;
}

/*
 * Builds a security's two file names and recognises such names, or the master's, in either letter
 * case. The test accepts only spellings the builder itself can give for the numbers 0 to 255.
 */
#include "run/data_paths.h"

#include <algorithm>
#include <utility>

security_file_names security_file_names_of(unsigned file_number)
{
    std::string price_data = "F";
    price_data += std::to_string(file_number); // "F" + ... trips a false -Wrestrict in gcc 12
    std::string field_definitions = price_data;
    price_data += ".DAT";
    field_definitions += ".DOP";
    return {std::move(price_data), std::move(field_definitions)};
}

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

bool is_data_file_name(std::string_view name)
{
    if (equal_ignoring_ascii_case(name, "master"))
        return true;
    // "F", the file number, ".DAT" or ".DOP".
    if (name.size() < 6 || !equal_ignoring_ascii_case(name.substr(0, 1), "F"))
        return false;
    // What remains without the "F" and the four-character suffix: "F12.DAT", 7 long, gives the 2
    // characters "12". The size check above guarantees at least one.
    const std::string_view number = name.substr(1, name.size() - 5);
    const std::string_view suffix = name.substr(name.size() - 4);
    if (!equal_ignoring_ascii_case(suffix, ".DAT") && !equal_ignoring_ascii_case(suffix, ".DOP"))
        return false;
    // "F0.DAT" passes, "F00.DAT" and "F07.DAT" do not. At most three digits also keep `value`
    // below 1000, so it cannot overflow.
    if (number.size() > 3 || (number.size() > 1 && number[0] == '0'))
        return false;
    unsigned value = 0;
    for (const char digit : number) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    return value < 256;
}

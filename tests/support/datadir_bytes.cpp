/*
 * Turns the unsigned bytes made by the data directory writer into strings that tests can join and
 * compare, and builds the export's heading text with its line breaks translated.
 */
#include "support/datadir_bytes.h"

namespace test_support {

std::string as_string(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

std::string mbf(float value) { return as_string(datadir::ieee_to_mbf_bytes(value)); }

std::string mbf_record(const std::vector<float>& values)
{
    std::string bytes;
    for (const float value : values)
        bytes += mbf(value);
    return bytes;
}

std::string master_file(const std::vector<datadir::master_record>& records)
{
    return as_string(datadir::master_file_bytes(records));
}

std::string line_breaks_translated(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A CR that already stands before the LF is kept, so CR LF becomes CR CR LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string heading_lines(std::string_view issue_name, std::string_view symbol)
{
    // Only the texts are translated. The line endings added here are already CR LF and would gain
    // a second CR.
    return "S " + line_breaks_translated(issue_name) + "\r\nT " + line_breaks_translated(symbol) + "\r\n";
}

} // namespace test_support

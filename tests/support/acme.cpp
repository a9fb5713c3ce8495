/*
 * Builds the data files of one small security and the export text expected of it, both from the
 * constants of the header, so that a test's input and its expected export agree.
 */
#include "support/acme.h"

#include "datadir_writer.h"
#include "support/datadir_bytes.h"
#include "support/files.h"

namespace test_support {

std::string acme_lines() { return heading_lines(ACME_ISSUE_NAME, ACME_SYMBOL) + ACME_QUOTES; }

std::string seven_field_prices(const std::vector<std::pair<float, float>>& quotes)
{
    std::vector<std::vector<float>> rows;
    rows.reserve(quotes.size());
    for (const auto& [date, close] : quotes)
        rows.push_back({date, close + 1, close + 2, close - 1, close, 1000, 0});
    // The second argument counts the header record as well: two quotes give 3.
    return as_string(datadir::price_data_bytes(datadir::price_header_record(7, quotes.size() + 1), rows));
}

void write_acme_files(const std::filesystem::path& directory, unsigned file_number)
{
    const std::string n = std::to_string(file_number);
    write_file(directory / ("F" + n + ".DOP"),
               datadir::field_definition_text(datadir::standard_field_names(), datadir::line_ending::crlf));
    // 12.0078125 is 12 + 1/128, exact in a float and halfway between two six-decimal values;
    // ACME_QUOTES expects it rounded up to 12.007813, where rounding half to even would give
    // 12.007812.
    write_file(directory / ("F" + n + ".DAT"), seven_field_prices({{930105, 12.0078125f}, {10102, 0}}));
}

void write_acme_directory(const std::filesystem::path& directory)
{
    write_file(directory / "master", master_file({datadir::make_master_record(1, ACME_ISSUE_NAME, ACME_SYMBOL)}));
    write_acme_files(directory);
}

} // namespace test_support

// The security the end-to-end tests convert most: ACME CORPORATION, symbol ACME, seven
// fields and two quotes, one with a close that rounds at the seventh decimal and one
// with a five-digit date.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr char ACME_ISSUE_NAME[] = "ACME CORPORATION";
inline constexpr char ACME_SYMBOL[] = "ACME";

// The quote lines of ACME's price data file in the export.
inline constexpr char ACME_QUOTES[] = "Q 930105 12.007813\r\nQ  10102 0.000000\r\n";

// Its heading lines and quote lines: all the export holds of it.
std::string acme_lines();

// A price data file of the seven standard fields: the header record, then a record
// for each (date, close) pair, the other fields holding made-up values.
std::string seven_field_prices(const std::vector<std::pair<float, float>>& quotes);

// ACME's field-definition file (CR LF lines) and price data file as F<n>.DOP and
// F<n>.DAT in `directory`.
void write_acme_files(const std::filesystem::path& directory, unsigned file_number = 1);

// `directory`, made where missing, as a data directory of ACME alone at file number 1.
void write_acme_directory(const std::filesystem::path& directory);

} // namespace test_support

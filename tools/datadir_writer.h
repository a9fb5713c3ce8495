// Writing data directories: the master file, field-definition files and price data
// files, from their smallest pieces up to a whole realistic directory.
//
// Used by make_datadir and by the tests, which build both well-formed and broken
// directories from these pieces. Everything is plain bytes and deterministic: the same
// inputs give the same files on every platform, so a generated sample can be checked
// byte for byte. Failures to write a file throw std::runtime_error; values that have
// no encoding throw std::domain_error; bad arguments throw std::invalid_argument.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace datadir {

// ---- MBF singles -------------------------------------------------------------------

// The 4 bytes of an MBF single in file order: b3 the exponent, bit 7 of b2 the sign,
// the rest the fraction.
using mbf_bytes = std::array<unsigned char, 4>;

// True when `value` has an exact MBF form: zero and the normal floats below 2^127.
// Denormals, values of 2^127 and above, infinities and NaN have none.
bool is_mbf_encodable(float value);

// The MBF form of `value`, exact: the IEEE exponent plus 2, the sign moved to bit 23,
// the fraction unchanged. Both zeros give four zero bytes. Throws std::domain_error
// where is_mbf_encodable(value) is false.
mbf_bytes ieee_to_mbf_bytes(float value);

// The MBF bytes with the given parts, for values no float gives (MBF exponents 1 and 2,
// a zero exponent with other bits set). Only the low 23 bits of `fraction` are used.
mbf_bytes make_mbf_bytes(std::uint8_t exponent, bool negative, std::uint32_t fraction);

// ---- Master file ---------------------------------------------------------------------

inline constexpr std::size_t MASTER_RECORD_BYTES = 53;
inline constexpr std::size_t ISSUE_NAME_OFFSET = 7;
inline constexpr std::size_t ISSUE_NAME_WIDTH = 29; // bytes 7..35
inline constexpr std::size_t SYMBOL_OFFSET = 36;
inline constexpr std::size_t SYMBOL_WIDTH = 17; // bytes 36..52

using master_record = std::array<unsigned char, MASTER_RECORD_BYTES>;

// How a text fills its field of the master record. The reader ends a text at its first
// NUL or at the end of the record, so an issue name padded with spaces only runs on
// into the symbol; spaces_then_nul keeps it apart.
enum class text_padding {
    spaces,          // the text, then spaces to the end of the field
    spaces_then_nul, // the text, then spaces, the field's last byte a NUL
    nuls             // the text, then NULs to the end of the field
};

// A security's record. Texts longer than their room are cut: to the field width, or
// one less with spaces_then_nul. Besides byte 0 (the file number) and the two texts,
// byte 3 holds the record length 28 and byte 6 the field count 7, as price data files
// of seven fields have; the reader uses neither.
master_record make_master_record(std::uint8_t file_number, std::string_view issue_name, std::string_view symbol,
                                 text_padding issue_padding = text_padding::spaces_then_nul,
                                 text_padding symbol_padding = text_padding::spaces);

// Record 0, which the reader skips: bytes 0-1 the number of securities and bytes 2-3
// the highest file number, both little-endian 16-bit; the rest zero.
master_record make_master_header(std::uint16_t security_count, std::uint16_t highest_file_number);

// A whole master file: a header made from `records` (their count and their highest
// byte 0), then the records.
std::vector<unsigned char> master_file_bytes(std::span<const master_record> records);

void write_master_file(const std::filesystem::path& path, std::span<const master_record> records);

// ---- Field-definition files --------------------------------------------------------

enum class line_ending { crlf, lf };

// DATE OPEN HIGH LOW CLOSE VOLUME OPENINT, in this order.
const std::vector<std::string>& standard_field_names();

// One line `"NAME",<k>,4` per name, k counting from 1, each ended by `ending`.
std::string field_definition_text(std::span<const std::string> names, line_ending ending);

void write_field_definition_file(const std::filesystem::path& path, std::span<const std::string> names,
                                 line_ending ending);

// ---- Price data files ----------------------------------------------------------------

// The header record of a file of `field_count` values per record: bytes 0-1 the record
// count (header included, capped at 65535) as little-endian 16-bit, the rest zero.
std::vector<unsigned char> price_header_record(std::size_t field_count, std::size_t record_count);

// `header` followed by the MBF forms of every row's values, rows taken as they are
// (a row of another length than the others makes a record of another size).
std::vector<unsigned char> price_data_bytes(std::span<const unsigned char> header,
                                            const std::vector<std::vector<float>>& rows);

// A well-formed file: the header record, then one record per row. Throws
// std::invalid_argument where a row does not hold `field_count` values.
void write_price_data_file(const std::filesystem::path& path, std::size_t field_count,
                           const std::vector<std::vector<float>>& rows);

// ---- Dates -----------------------------------------------------------------------------

struct calendar_date {
    int year = 1999;
    unsigned month = 12;
    unsigned day = 15;

    friend bool operator==(const calendar_date&, const calendar_date&) = default;
};

// The date as stored in price records: (year - 1900) * 10000 + month * 100 + day, which
// is YYMMDD before 2000 and CYYMMDD from then on. Throws std::invalid_argument for an
// invalid date or a year outside 1900..3577 (whose values a float holds exactly).
float date_value(const calendar_date& date);

// The first Monday-to-Friday day after `date`.
calendar_date next_trading_day(const calendar_date& date);

// ---- Whole directories ---------------------------------------------------------------

struct directory_options {
    unsigned securities = 3;                // 0..255, file numbers 1..securities
    std::size_t records = 20;               // trading days per security
    calendar_date first_date{1999, 12, 15}; // moved on to a weekday where it is none
    std::uint64_t seed = 1;
    bool upper_case_names = false; // "MASTER" instead of "master", as DOS made them
    line_ending field_definition_line_ending = line_ending::crlf;
};

// Values of one trading day, in the order of standard_field_names().
struct price_row {
    float date = 0, open = 0, high = 0, low = 0, close = 0, volume = 0, open_interest = 0;
};

struct generated_security {
    std::uint8_t file_number = 0;
    std::string issue_name;
    std::string symbol;
    std::vector<price_row> rows;
};

// What generate_directory wrote, so that tests can tell the expected export without
// reading the files back.
struct generated_directory {
    std::string master_file_name; // "master" or "MASTER"
    std::vector<generated_security> securities;
};

// Throws std::invalid_argument where `options` cannot give a directory: more than 255
// securities, a first date that date_value rejects, or more records than there are
// trading days from the first date to 3577-12-31.
void check_options(const directory_options& options);

// The content generate_directory writes, without writing it.
generated_directory plan_directory(const directory_options& options);

// Writes into the existing directory `path` a master file and F<n>.DAT and F<n>.DOP for
// each security: seven fields, trading days only, prices in cents on a random walk
// (low <= open, close <= high), whole volumes, open interest 0. Deterministic for a
// given seed. Existing files of the same names are replaced.
generated_directory generate_directory(const std::filesystem::path& path, const directory_options& options);

// ---- Files ----------------------------------------------------------------------------

// Writes `bytes` as the whole content of `path` in binary mode.
void write_file_bytes(const std::filesystem::path& path, std::span<const unsigned char> bytes);
void write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

} // namespace datadir

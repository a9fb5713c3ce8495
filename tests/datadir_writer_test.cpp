// The writer of data directories: every test fixture and the bundled sample are made
// by it, so a fault here would hide faults of the reader.
#include "datadir_writer.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "metastock/mbf_single.h"
#include "support/datadir_bytes.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace datadir {
// Dates show as YYYY-MM-DD in test names and messages.
void PrintTo(const calendar_date& date, std::ostream* os) { *os << date.year << '-' << date.month << '-' << date.day; }
} // namespace datadir

namespace {

using datadir::calendar_date;
using datadir::mbf_bytes;
using test_support::as_string;
using test_support::hex_bytes;

std::string hex(const mbf_bytes& bytes) { return hex_bytes(as_string(bytes)); }

// The inverse of the encoding, from the bit layout alone: exponent byte 0 is zero,
// otherwise the exponent less 2, the sign from bit 23, the fraction as it is.
std::uint32_t decode_bits(const unsigned char* b)
{
    // The exponent sits in the last byte and the lowest fraction bits in the first. For 00 00 00
    // 81 the sign and fraction are 0 and 0x81 - 2 = 0x7F, which shifted up by 23 gives 0x3F800000,
    // the bits of 1.0f.
    const std::uint32_t exponent = b[3];
    if (exponent == 0)
        return 0;
    const std::uint32_t sign = b[2] >> 7;
    const std::uint32_t fraction = (std::uint32_t{b[2]} & 0x7Fu) << 16 | std::uint32_t{b[1]} << 8 | std::uint32_t{b[0]};
    // Right for exponent bytes from 3 up: 1 would wrap the unsigned subtraction and 2 would give
    // the exponent field of a denormal. The smallest normal float has exponent 1, stored as 3, so
    // values accepted by the encoder stay in range.
    return sign << 31 | (exponent - 2) << 23 | fraction;
}

float decode(const unsigned char* b) { return std::bit_cast<float>(decode_bits(b)); }

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// ---- MBF encoding ----------------------------------------------------------------------

struct mbf_case {
    // Used as the printed form of the case and as the suffix of the test name, so it must be
    // unique within the suite and hold only letters, digits and underscores, as GoogleTest
    // demands.
    const char* what;
    float value;
    const char* bytes;

    friend void PrintTo(const mbf_case& c, std::ostream* os) { *os << c.what; }
};

class mbf_encoding : public testing::TestWithParam<mbf_case> {};

TEST_P(mbf_encoding, gives_the_file_bytes)
{
    const mbf_case& c = GetParam();
    // Asserted before the conversion, which throws for a value it can't hold; a wrong answer of
    // the predicate then shows as a plain failure and not as a stray exception.
    ASSERT_TRUE(datadir::is_mbf_encodable(c.value));
    EXPECT_EQ(hex(datadir::ieee_to_mbf_bytes(c.value)), c.bytes);
}

// The expected bytes can be worked out by hand. 930105 is 0x49631390 as a float: exponent 0x92,
// fraction 0x631390. Adding 2 gives the exponent byte 0x94, and the fraction goes low byte first,
// hence 90 13 63 94. For -0.5f the fraction is 0, so the third byte holds just the sign, 80. The
// two largest cases have exponent 253, and 253 + 2 = 255 fills the exponent byte.
INSTANTIATE_TEST_SUITE_P(values, mbf_encoding,
                         testing::Values(mbf_case{"one", 1.0f, "00 00 00 81"},
                                         mbf_case{"minus_half", -0.5f, "00 00 80 80"},
                                         mbf_case{"date_1993", 930105.0f, "90 13 63 94"},
                                         mbf_case{"price_with_half", 1230.5f, "00 D0 19 8B"},
                                         mbf_case{"zero", 0.0f, "00 00 00 00"},
                                         mbf_case{"negative_zero", -0.0f, "00 00 00 00"},
                                         mbf_case{"smallest_normal", from_bits(0x00800000u), "00 00 00 03"},
                                         mbf_case{"largest_below_2_pow_127", from_bits(0x7EFFFFFFu), "FF FF 7F FF"},
                                         mbf_case{"negative_largest", from_bits(0xFEFFFFFFu), "FF FF FF FF"},
                                         mbf_case{"price_in_cents", 12.34f, "A4 70 45 84"}),
                         [](const testing::TestParamInfo<mbf_case>& info) { return std::string(info.param.what); });

struct unencodable_case {
    const char* what;
    float value;

    friend void PrintTo(const unencodable_case& c, std::ostream* os) { *os << c.what; }
};

class mbf_unencodable : public testing::TestWithParam<unencodable_case> {};

// The predicate and the conversion must agree: what the first refuses, the second must throw on,
// so that a caller may rely on either.
TEST_P(mbf_unencodable, is_rejected)
{
    const float value = GetParam().value;
    EXPECT_FALSE(datadir::is_mbf_encodable(value));
    EXPECT_THROW(datadir::ieee_to_mbf_bytes(value), std::domain_error);
}

// 0x7F000000 has exponent 254, and 254 + 2 = 256 no longer fits in a byte, so the limit lies just
// above 0x7EFFFFFF. Infinities and NaN have exponent 255 and fail the same way. Denormals have
// exponent 0 with a fraction that isn't 0; they are refused and not silently turned into zero.
INSTANTIATE_TEST_SUITE_P(values, mbf_unencodable,
                         testing::Values(unencodable_case{"two_pow_127", from_bits(0x7F000000u)},
                                         unencodable_case{"minus_two_pow_127", from_bits(0xFF000000u)},
                                         unencodable_case{"float_max", std::numeric_limits<float>::max()},
                                         unencodable_case{"infinity", std::numeric_limits<float>::infinity()},
                                         unencodable_case{"minus_infinity", -std::numeric_limits<float>::infinity()},
                                         unencodable_case{"nan", std::numeric_limits<float>::quiet_NaN()},
                                         unencodable_case{"smallest_denormal", from_bits(0x00000001u)},
                                         unencodable_case{"largest_denormal", from_bits(0x007FFFFFu)},
                                         unencodable_case{"negative_denormal", from_bits(0x80000100u)}),
                         [](const testing::TestParamInfo<unencodable_case>& info) {
                             return std::string(info.param.what);
                         });

// Bit patterns spread over the whole 32-bit range, each exponent and both signs hit.
TEST(mbf_encoding_round_trip, every_encodable_float_comes_back_bit_for_bit)
{
    constexpr std::uint64_t STRIDE = 65521; // prime: the low bits vary too
    // The counter is 64 bits wide because a 32-bit one could never exceed the limit and the loop
    // would not end. The stride gives 65,552 patterns, about 128 for each pairing of sign and
    // exponent, which are 2^23 patterns apart.
    for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFull; pattern += STRIDE) {
        const auto bits = static_cast<std::uint32_t>(pattern);
        const float value = from_bits(bits);
        const std::uint32_t exponent = (bits >> 23) & 0xFFu;
        // Worked out from the bits alone, so that the predicate is checked against a second
        // statement of the rule: exponents 1 to 253 pass whatever the fraction, and exponent 0
        // passes only for the two zeros.
        const bool encodable = exponent != 0 ? exponent < 254 : (bits & 0x7FFFFFu) == 0;
        ASSERT_EQ(datadir::is_mbf_encodable(value), encodable) << std::hex << bits;
        if (!encodable) {
            EXPECT_THROW(datadir::ieee_to_mbf_bytes(value), std::domain_error) << std::hex << bits;
            // A refused pattern has no bytes to decode, so the comparisons below are for encodable
            // values alone.
            continue;
        }
        const mbf_bytes b = datadir::ieee_to_mbf_bytes(value);
        const std::uint32_t expected = (bits << 1) == 0 ? 0 : bits; // -0 comes back as +0
        ASSERT_EQ(decode_bits(b.data()), expected) << std::hex << bits;
        // The reader's conversion must agree with the writer's.
        const std::uint32_t word =
            std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        // The word is put together with the first byte lowest, whatever the byte order of the
        // host. For 1.0f it is 0x81000000 and must come back as 0x3F800000. Comparing bits and not
        // floats keeps the two zeros apart, which would compare equal as floats.
        ASSERT_EQ(mbf_word_to_ieee_bits(word), expected) << std::hex << bits;
    }
}

TEST(mbf_bytes, are_built_from_their_parts)
{
    EXPECT_EQ(hex(datadir::make_mbf_bytes(1, false, 0)), "00 00 00 01");
    // The fraction 0x123456 goes low byte first as 56 34 12, and the sign sets the top bit of the
    // third byte: 0x12 | 0x80 = 0x92.
    EXPECT_EQ(hex(datadir::make_mbf_bytes(2, true, 0x123456)), "56 34 92 02");
    // Only the 23 fraction bits are used; the sign bit comes from `negative` alone.
    EXPECT_EQ(hex(datadir::make_mbf_bytes(0x81, false, 0xFFFFFFFFu)), "FF FF 7F 81");
    // The parts are taken as given, even with exponent 0: the sign bit stays. Folding -0 to four
    // zero bytes is done by ieee_to_mbf_bytes, as its negative_zero case shows, and can't be
    // expected here.
    EXPECT_EQ(hex(datadir::make_mbf_bytes(0, true, 0)), "00 00 80 00");
}

// ---- Master records --------------------------------------------------------------------

struct master_case {
    const char* what;
    std::string issue_name;
    std::string symbol;
    datadir::text_padding issue_padding;
    datadir::text_padding symbol_padding;
    std::string issue_field;  // bytes 7..35
    std::string symbol_field; // bytes 36..52

    friend void PrintTo(const master_case& c, std::ostream* os) { *os << c.what; }
};

using datadir::text_padding;

// Forty different characters, longer than the 29-byte issue field, so that a cut even one byte off
// changes the compared text. TWENTY does the same job for the 17-byte symbol field.
const std::string FORTY = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
const std::string TWENTY = "SYMBOLS-OF-20-BYTES!";

class master_record_layout : public testing::TestWithParam<master_case> {};

TEST_P(master_record_layout, puts_each_text_in_its_field)
{
    const master_case& c = GetParam();
    const datadir::master_record record =
        datadir::make_master_record(42, c.issue_name, c.symbol, c.issue_padding, c.symbol_padding);
    const std::string bytes = as_string(record);
    // These two checks are on the table and not on the writer: an expected field typed with the
    // wrong width stops the test here, before it can be mistaken for a fault in the record.
    ASSERT_EQ(c.issue_field.size(), datadir::ISSUE_NAME_WIDTH);
    ASSERT_EQ(c.symbol_field.size(), datadir::SYMBOL_WIDTH);

    // The length is passed because the literal holds NUL bytes, at which a plain conversion would
    // stop. The first byte is the file number handed in, 42 = 0x2A; the other six are expected to
    // be the same for each case in the table.
    EXPECT_EQ(bytes.substr(0, 7), std::string("\x2A\0\0\x1C\0\0\x07", 7));
    EXPECT_EQ(bytes.substr(7, 29), c.issue_field);
    EXPECT_EQ(bytes.substr(36, 17), c.symbol_field);
}

// With spaces_then_nul the last byte of the field is kept for the NUL, so a long issue name keeps
// 28 bytes and a long symbol 16. With spaces or nuls the text may fill the field, and a text of
// full width then has no NUL behind it. In the defaults case 16 letters, 12 spaces and one NUL
// make up the 29 bytes.
INSTANTIATE_TEST_SUITE_P(
    cases, master_record_layout,
    testing::Values(master_case{"defaults", "ACME CORPORATION", "ACME", text_padding::spaces_then_nul,
                                text_padding::spaces, "ACME CORPORATION" + std::string(12, ' ') + std::string(1, '\0'),
                                "ACME" + std::string(13, ' ')},
                    master_case{"nul_padded", "AB", "C", text_padding::nuls, text_padding::nuls,
                                "AB" + std::string(27, '\0'), "C" + std::string(16, '\0')},
                    master_case{"space_padded", "X Y", "Z", text_padding::spaces, text_padding::spaces,
                                "X Y" + std::string(26, ' '), "Z" + std::string(16, ' ')},
                    master_case{"long_texts_cut_to_the_field", FORTY, TWENTY, text_padding::spaces,
                                text_padding::spaces, FORTY.substr(0, 29), TWENTY.substr(0, 17)},
                    master_case{"long_texts_cut_before_the_nul", FORTY, TWENTY, text_padding::spaces_then_nul,
                                text_padding::spaces_then_nul, FORTY.substr(0, 28) + std::string(1, '\0'),
                                TWENTY.substr(0, 16) + std::string(1, '\0')},
                    master_case{"nul_padding_of_full_texts_leaves_no_nul", FORTY.substr(0, 29), TWENTY.substr(0, 17),
                                text_padding::nuls, text_padding::nuls, FORTY.substr(0, 29), TWENTY.substr(0, 17)},
                    master_case{"empty_texts", "", "", text_padding::spaces, text_padding::spaces_then_nul,
                                std::string(29, ' '), std::string(16, ' ') + std::string(1, '\0')}),
    [](const testing::TestParamInfo<master_case>& info) { return std::string(info.param.what); });

TEST(master_file, starts_with_a_header_of_count_and_highest_file_number)
{
    // The higher number comes first on purpose: a header that took the number of the last record
    // would show 3 and not 7. The records must also stay in the order given, not sorted by number.
    const std::vector<datadir::master_record> records{
        datadir::make_master_record(7, "SEVEN", "S7"),
        datadir::make_master_record(3, "THREE", "S3"),
    };
    const std::string bytes = as_string(datadir::master_file_bytes(records));
    ASSERT_EQ(bytes.size(), 3 * datadir::MASTER_RECORD_BYTES);
    EXPECT_EQ(bytes.substr(0, 53), std::string("\x02\0\x07\0", 4) + std::string(49, '\0'));
    EXPECT_EQ(bytes.substr(53, 53), as_string(records[0]));
    EXPECT_EQ(bytes.substr(106, 53), as_string(records[1]));
}

TEST(master_file, of_no_securities_is_its_header_alone)
{
    EXPECT_EQ(as_string(datadir::master_file_bytes({})), std::string(53, '\0'));
}

// ---- Field-definition text -------------------------------------------------------------

struct dop_case {
    const char* what;
    std::vector<std::string> names;
    datadir::line_ending ending;
    std::string text;

    friend void PrintTo(const dop_case& c, std::ostream* os) { *os << c.what; }
};

class field_definition_text : public testing::TestWithParam<dop_case> {};

TEST_P(field_definition_text, has_one_numbered_line_per_name)
{
    const dop_case& c = GetParam();
    EXPECT_EQ(datadir::field_definition_text(c.names, c.ending), c.text);
}

// The first number on a line is the position of the name in the list, counted from 1, and has no
// tie to the name: CLOSE is 5 in the standard list but 1 in names_as_given. The line ending closes
// the last line too, so an empty list gives no bytes at all.
INSTANTIATE_TEST_SUITE_P(
    cases, field_definition_text,
    testing::Values(dop_case{"standard_crlf", datadir::standard_field_names(), datadir::line_ending::crlf,
                             "\"DATE\",1,4\r\n\"OPEN\",2,4\r\n\"HIGH\",3,4\r\n\"LOW\",4,4\r\n"
                             "\"CLOSE\",5,4\r\n\"VOLUME\",6,4\r\n\"OPENINT\",7,4\r\n"},
                    dop_case{"standard_lf", datadir::standard_field_names(), datadir::line_ending::lf,
                             "\"DATE\",1,4\n\"OPEN\",2,4\n\"HIGH\",3,4\n\"LOW\",4,4\n"
                             "\"CLOSE\",5,4\n\"VOLUME\",6,4\n\"OPENINT\",7,4\n"},
                    dop_case{"names_as_given",
                             {"CLOSE", "X Y", "DATE"},
                             datadir::line_ending::lf,
                             "\"CLOSE\",1,4\n\"X Y\",2,4\n\"DATE\",3,4\n"},
                    dop_case{"no_names", {}, datadir::line_ending::crlf, ""}),
    [](const testing::TestParamInfo<dop_case>& info) { return std::string(info.param.what); });

// ---- Price data ------------------------------------------------------------------------

TEST(price_data, header_holds_the_record_count)
{
    // The header is as long as one data row, 4 bytes for each column, so 7 columns give 28 bytes.
    // The count fills the first two, low byte first: 21 is 15 00. The rest is zero.
    EXPECT_EQ(as_string(datadir::price_header_record(7, 21)), std::string("\x15\0", 2) + std::string(26, '\0'));
    EXPECT_EQ(as_string(datadir::price_header_record(2, 0x1234)), std::string("\x34\x12\0\0\0\0\0\0", 8));
    // A count too large for 16 bits is held at 65535. Cut to its low 16 bits, 70000 would become
    // 70000 - 65536 = 4464, a believable but false count.
    EXPECT_EQ(as_string(datadir::price_header_record(1, 70000)), std::string("\xFF\xFF\0\0", 4));
}

TEST(price_data, rows_follow_the_header_as_mbf_values)
{
    const std::vector<unsigned char> header{9, 8, 7, 6, 5, 4, 3, 2};
    // The header is copied as it is and the rows may differ in length, here two values and then
    // one. Checking the shape of the rows is left to write_price_data_file.
    const std::string bytes = as_string(datadir::price_data_bytes(header, {{1.0f, -0.5f}, {930105.0f}}));
    EXPECT_EQ(hex_bytes(bytes), "09 08 07 06 05 04 03 02 "
                                "00 00 00 81 00 00 80 80 "
                                "90 13 63 94");
}

TEST(price_data, file_is_header_and_records)
{
    test_support::temp_directory dir;
    datadir::write_price_data_file(dir / "F1.DAT", 2, {{930105.0f, 1230.5f}, {0.0f, 1.0f}});
    // The stored count includes the header record: two rows give 3. Each record is 2 x 4 = 8
    // bytes, the header too.
    EXPECT_EQ(hex_bytes(test_support::read_file(dir / "F1.DAT")), "03 00 00 00 00 00 00 00 "
                                                                  "90 13 63 94 00 D0 19 8B "
                                                                  "00 00 00 00 00 00 00 81");
}

TEST(price_data, file_rejects_a_row_of_another_length)
{
    test_support::temp_directory dir;
    EXPECT_THROW(datadir::write_price_data_file(dir / "F1.DAT", 2, {{1.0f, 2.0f}, {3.0f}}), std::invalid_argument);
}

// ---- Dates -----------------------------------------------------------------------------

struct date_case {
    calendar_date date;
    float value;

    // The call finds the datadir overload through the namespace of its argument. That overload has
    // to stay beside calendar_date, or dates would no longer print in readable form.
    friend void PrintTo(const date_case& c, std::ostream* os) { PrintTo(c.date, os); }
};

class date_value : public testing::TestWithParam<date_case> {};

TEST_P(date_value, is_yymmdd_before_2000_and_cyymmdd_after)
{
    EXPECT_EQ(datadir::date_value(GetParam().date), GetParam().value);
}

// The value is (year - 1900) x 10000 + month x 100 + day. 2000-01-03 gives 100 x 10000 + 103 =
// 1000103, and 1900-01-01 gives just 101, its leading zeros gone. The last case, 16771231, is
// still below 2^24 = 16777216, up to which a float holds every whole number exactly.
INSTANTIATE_TEST_SUITE_P(cases, date_value,
                         testing::Values(date_case{{1993, 1, 5}, 930105.0f}, date_case{{1999, 12, 31}, 991231.0f},
                                         date_case{{2000, 1, 3}, 1000103.0f}, date_case{{2001, 1, 2}, 1010102.0f},
                                         date_case{{2000, 2, 29}, 1000229.0f}, date_case{{1900, 1, 1}, 101.0f},
                                         date_case{{3577, 12, 31}, 16771231.0f}));

class date_value_invalid : public testing::TestWithParam<calendar_date> {};

TEST_P(date_value_invalid, is_rejected) { EXPECT_THROW(datadir::date_value(GetParam()), std::invalid_argument); }

// Besides days that no calendar has, both ends of the year range are tried. 1899 would give a
// negative year part. 3578-01-01 would be 16780101, an odd number above 2^24, which a float can't
// hold.
INSTANTIATE_TEST_SUITE_P(cases, date_value_invalid,
                         testing::Values(calendar_date{1999, 2, 29}, calendar_date{2000, 13, 1},
                                         calendar_date{2000, 4, 31}, calendar_date{2000, 1, 0},
                                         calendar_date{1899, 12, 31}, calendar_date{3578, 1, 1}));

struct trading_day_case {
    calendar_date from;
    calendar_date next;

    friend void PrintTo(const trading_day_case& c, std::ostream* os) { PrintTo(c.from, os); }
};

class next_trading_day : public testing::TestWithParam<trading_day_case> {};

// The result is strictly later than the given day, even when that day is itself a trading day. A
// caller that wants to keep a weekday start must not pass it through here first.
TEST_P(next_trading_day, skips_weekends) { EXPECT_EQ(datadir::next_trading_day(GetParam().from), GetParam().next); }

INSTANTIATE_TEST_SUITE_P(cases, next_trading_day,
                         testing::Values(trading_day_case{{1999, 12, 30}, {1999, 12, 31}}, // Thursday
                                         trading_day_case{{1999, 12, 31}, {2000, 1, 3}},   // Friday
                                         trading_day_case{{2000, 1, 1}, {2000, 1, 3}},     // Saturday
                                         trading_day_case{{2000, 1, 2}, {2000, 1, 3}},     // Sunday
                                         trading_day_case{{2000, 2, 28}, {2000, 2, 29}},   // leap day
                                         trading_day_case{{1900, 2, 28}, {1900, 3, 1}}));  // no leap day

// Every trading day a directory holds must have a stored date; 3577-12-30 is the last
// (a Friday), and 411,693 trading days from the default first date reach it.
struct date_range_case {
    const char* what;
    calendar_date first_date;
    std::size_t records;
    bool accepted;

    friend void PrintTo(const date_range_case& c, std::ostream* os) { *os << c.what; }
};

class check_options_date_range : public testing::TestWithParam<date_range_case> {};

TEST_P(check_options_date_range, accepts_only_days_up_to_the_last_stored_date)
{
    datadir::directory_options options;
    options.first_date = GetParam().first_date;
    options.records = GetParam().records;
    if (GetParam().accepted)
        EXPECT_NO_THROW(datadir::check_options(options));
    else
        EXPECT_THROW(datadir::check_options(options), std::invalid_argument);
}

// The limit can be checked by hand. From Wednesday 1999-12-15 to Friday 3577-12-30 are 576,368
// days, or 82,338 weeks and 2 days; 5 x 82,338 + 3 weekdays, both ends counted, make 411,693. A
// start on Saturday 3577-12-31 moves past the limit, yet is accepted with no records, as no date
// is then stored. SIZE_MAX must be refused and not wrap round to a small count.
INSTANTIATE_TEST_SUITE_P(cases, check_options_date_range,
                         testing::Values(date_range_case{"last_day_from_default", {1999, 12, 15}, 411'693, true},
                                         date_range_case{"one_past_from_default", {1999, 12, 15}, 411'694, false},
                                         date_range_case{"last_friday_alone", {3577, 12, 30}, 1, true},
                                         date_range_case{"last_friday_and_next", {3577, 12, 30}, 2, false},
                                         date_range_case{"saturday_moved_past", {3577, 12, 31}, 1, false},
                                         date_range_case{"no_records_no_dates", {3577, 12, 31}, 0, true},
                                         date_range_case{"most_records", {1900, 1, 1}, SIZE_MAX, false}),
                         [](const testing::TestParamInfo<date_range_case>& info) {
                             return std::string(info.param.what);
                         });

// ---- Whole directories -----------------------------------------------------------------

std::chrono::sys_days day_of(float value)
{
    // Undoes the date value: 1000103 / 10000 = 100 gives the year 2000, 10001 % 100 the month 1,
    // and the last two digits the day 3. Day counts are needed because the stored values don't
    // step evenly at the end of a month.
    const auto v = static_cast<long>(value);
    return std::chrono::sys_days{std::chrono::year{static_cast<int>(v / 10000) + 1900} /
                                 std::chrono::month{static_cast<unsigned>(v / 100 % 100)} /
                                 std::chrono::day{static_cast<unsigned>(v % 100)}};
}

bool has_cents_only(float value)
{
    // Rounds to whole cents and divides again, which must give back the very same float. 12.34f
    // times 100 is slightly off 1234 but rounds to it, and 1234 / 100 is 12.34f again; a price
    // such as 12.345f would come back as another value.
    const double cents = std::round(static_cast<double>(value) * 100.0);
    // Compared as stored: x87 arithmetic may hold the quotient more precisely than a
    // float, and so unequal to every float.
    return std::bit_cast<std::uint32_t>(static_cast<float>(cents) / 100.0f) == std::bit_cast<std::uint32_t>(value);
}

class generated_directory : public test_support::temp_directory_test {};

TEST_F(generated_directory, holds_the_master_and_two_files_per_security)
{
    datadir::directory_options options;
    options.securities = 2;
    const auto plan = datadir::generate_directory(dir.path(), options);
    EXPECT_EQ(plan.master_file_name, "master");

    std::set<std::string> names;
    for (const auto& [name, content] : test_support::read_directory_files(dir.path()))
        names.insert(name);
    // Comparing the whole set also catches surplus files, such as a temporary one left behind,
    // which looking up each expected name would miss.
    EXPECT_EQ(names, (std::set<std::string>{"master", "F1.DAT", "F1.DOP", "F2.DAT", "F2.DOP"}));
}

TEST_F(generated_directory, upper_case_names_the_master_file_master)
{
    datadir::directory_options options;
    options.upper_case_names = true;
    options.securities = 1;
    EXPECT_EQ(datadir::generate_directory(dir.path(), options).master_file_name, "MASTER");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "MASTER"));
    EXPECT_FALSE(std::filesystem::exists(dir / "master"));
}

TEST_F(generated_directory, field_definitions_use_the_chosen_line_ending)
{
    for (const auto ending : {datadir::line_ending::crlf, datadir::line_ending::lf}) {
        datadir::directory_options options;
        options.securities = 1;
        options.field_definition_line_ending = ending;
        // Both rounds write to the same directory, so the second must replace the F1.DOP of the
        // first; a writer that kept an existing file would fail with the lf ending.
        datadir::generate_directory(dir.path(), options);
        EXPECT_EQ(test_support::read_file(dir / "F1.DOP"),
                  datadir::field_definition_text(datadir::standard_field_names(), ending));
    }
}

TEST_F(generated_directory, master_records_name_the_securities_in_order)
{
    datadir::directory_options options;
    options.securities = 12;
    const auto plan = datadir::generate_directory(dir.path(), options);
    const std::string master = test_support::read_file(dir / "master");
    ASSERT_EQ(master.size(), 13 * datadir::MASTER_RECORD_BYTES);
    EXPECT_EQ(master.substr(0, 4), std::string("\x0C\0\x0C\0", 4));

    std::set<std::string> issue_names, symbols;
    for (std::size_t n = 1; n <= 12; ++n) {
        const auto& security = plan.securities[n - 1];
        EXPECT_EQ(security.file_number, n);
        // The header takes up the first 53 bytes, so record n starts at 53 x n. The rebuilt record
        // uses the default padding, which the directory writer must therefore use as well.
        EXPECT_EQ(master.substr(53 * n, 53), as_string(datadir::make_master_record(
                                                 static_cast<std::uint8_t>(n), security.issue_name, security.symbol)));
        // Names must fit their fields whole, or the export would show them cut.
        EXPECT_LE(security.issue_name.size(), datadir::ISSUE_NAME_WIDTH - 1);
        // A symbol may fill its field because the default padding for symbols is spaces alone,
        // while an issue name gives up one byte to the closing NUL.
        EXPECT_LE(security.symbol.size(), datadir::SYMBOL_WIDTH);
        issue_names.insert(security.issue_name);
        symbols.insert(security.symbol);
    }
    EXPECT_EQ(issue_names.size(), 12u);
    EXPECT_EQ(symbols.size(), 12u);
    EXPECT_EQ(plan.securities[0].issue_name, "ACME CORPORATION");
    EXPECT_EQ(plan.securities[0].symbol, "ACME");
}

TEST_F(generated_directory, price_files_hold_the_planned_rows_and_plausible_quotes)
{
    datadir::directory_options options;
    options.securities = 3;
    options.records = 300;
    options.first_date = {1999, 6, 1};
    options.seed = 77;
    const auto plan = datadir::generate_directory(dir.path(), options);

    for (const auto& security : plan.securities) {
        SCOPED_TRACE(security.symbol);
        const std::string bytes = test_support::read_file(dir / ("F" + std::to_string(security.file_number) + ".DAT"));
        ASSERT_EQ(bytes.size(), (options.records + 1) * 28);
        // 300 rows and the header make 301 = 0x012D, stored low byte first as 2D 01.
        EXPECT_EQ(bytes.substr(0, 28), std::string("\x2D\x01", 2) + std::string(26, '\0'));
        ASSERT_EQ(security.rows.size(), options.records);

        // Read as unsigned bytes: where plain char is signed, a byte such as 0x94 would be
        // negative and spoil the shifts in decode_bits.
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t r = 0; r < options.records; ++r) {
            const unsigned char* record = data + 28 * (r + 1);
            float v[7];
            for (int f = 0; f < 7; ++f)
                v[f] = decode(record + 4 * f);
            const auto& row = security.rows[r];
            // Exact comparison is right here, since the encoding loses no bits of a float it
            // accepts. Assertions that stop the test keep one shifted column from causing
            // thousands of further messages.
            ASSERT_EQ(v[0], row.date);
            ASSERT_EQ(v[1], row.open);
            ASSERT_EQ(v[2], row.high);
            ASSERT_EQ(v[3], row.low);
            ASSERT_EQ(v[4], row.close);
            ASSERT_EQ(v[5], row.volume);
            ASSERT_EQ(v[6], 0.0f);

            const std::chrono::weekday weekday{day_of(row.date)};
            EXPECT_NE(weekday, std::chrono::Saturday) << row.date;
            EXPECT_NE(weekday, std::chrono::Sunday) << row.date;
            if (r > 0) {
                // The next weekday: one day on, or three from a Friday.
                const auto gap = (day_of(row.date) - day_of(security.rows[r - 1].date)).count();
                EXPECT_EQ(gap, weekday == std::chrono::Monday ? 3 : 1) << row.date;
            }
            EXPECT_GT(row.low, 0.0f);
            EXPECT_LE(row.low, std::min(row.open, row.close));
            EXPECT_GE(row.high, std::max(row.open, row.close));
            // High must lie strictly above low, which the two checks before don't ensure when open
            // and close are equal.
            EXPECT_LT(row.low, row.high);
            for (float price : {row.open, row.high, row.low, row.close})
                EXPECT_TRUE(has_cents_only(price)) << price;
            EXPECT_GT(row.volume, 0.0f);
            EXPECT_EQ(row.volume, std::floor(row.volume));
        }
    }
    // The dates run from the first trading day on and cross into 2000.
    EXPECT_EQ(plan.securities[0].rows.front().date, 990601.0f);
    // The 300th weekday from Tuesday 1999-06-01 is 59 weeks and 4 weekdays later, 2000-07-24,
    // stored as 1000724. The run thus covers the step from six digits to seven.
    EXPECT_GT(plan.securities[0].rows.back().date, 1000000.0f);
}

TEST_F(generated_directory, first_date_on_a_weekend_moves_to_monday)
{
    datadir::directory_options options;
    options.securities = 1;
    options.records = 2;
    options.first_date = {2000, 1, 1};
    const auto plan = datadir::plan_directory(options);
    EXPECT_EQ(plan.securities[0].rows[0].date, 1000103.0f);
    EXPECT_EQ(plan.securities[0].rows[1].date, 1000104.0f);
}

TEST_F(generated_directory, is_the_same_for_the_same_seed_and_differs_for_another)
{
    datadir::directory_options options;
    options.securities = 4;
    options.records = 50;
    test_support::temp_directory again, other;
    datadir::generate_directory(dir.path(), options);
    datadir::generate_directory(again.path(), options);
    options.seed = 2;
    datadir::generate_directory(other.path(), options);

    const auto first = test_support::read_directory_files(dir.path());
    EXPECT_EQ(first, test_support::read_directory_files(again.path()));
    const auto changed = test_support::read_directory_files(other.path());
    // The seed shapes the quotes only; the names and symbols in the master file must not depend on
    // it. The default seed has to differ from 2, or the price files below would be equal.
    EXPECT_EQ(first.at("master"), changed.at("master"));
    for (const char* name : {"F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT"})
        EXPECT_NE(first.at(name), changed.at(name)) << name;
}

TEST(directory_plan, more_securities_leave_the_first_ones_unchanged)
{
    datadir::directory_options options;
    options.securities = 2;
    const auto small = datadir::plan_directory(options);
    options.securities = 5;
    const auto large = datadir::plan_directory(options);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(small.securities[i].issue_name, large.securities[i].issue_name);
        // Asserted first, because the loop below uses one index for both row lists.
        ASSERT_EQ(small.securities[i].rows.size(), large.securities[i].rows.size());
        for (std::size_t r = 0; r < small.securities[i].rows.size(); ++r)
            EXPECT_EQ(small.securities[i].rows[r].close, large.securities[i].rows[r].close);
    }
}

TEST_F(generated_directory, of_no_securities_is_the_master_header_alone)
{
    datadir::directory_options options;
    options.securities = 0;
    datadir::generate_directory(dir.path(), options);
    const auto files = test_support::read_directory_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at("master"), std::string(53, '\0'));
}

TEST(directory_plan, rejects_more_securities_than_file_numbers)
{
    datadir::directory_options options;
    options.securities = 255;
    options.records = 1;
    // 255 is the highest number that fits the one-byte file number of a master record; 256 would
    // wrap to 0. One row per security keeps this plan small.
    EXPECT_EQ(datadir::plan_directory(options).securities.back().file_number, 255);
    options.securities = 256;
    EXPECT_THROW(datadir::plan_directory(options), std::invalid_argument);
}

TEST(directory_plan, rejects_an_invalid_first_date)
{
    datadir::directory_options options;
    options.first_date = {2001, 2, 29};
    EXPECT_THROW(datadir::plan_directory(options), std::invalid_argument);
}

} // namespace

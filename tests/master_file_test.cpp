/*
 * Builds small master files in memory and reads them back as entries of file number, issue name
 * and symbol. Each master_case passes its bytes through memory_bytes to read_all, which skips the
 * header first, then takes records until the reader returns something other than an entry. The
 * cases cover short files, cut records, blank trimming and names without a NUL, and a last test
 * calls trim_trailing_blanks directly on a record image.
 */
#include "metastock/byte_source.h"
#include "metastock/master_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A 53-byte record: the file number, then `issue` from byte 7 and `symbol` from byte 36
// as raw bytes (the caller puts NULs and padding where it wants them), the rest NUL.
std::string record(unsigned char file_number, const std::string& issue, const std::string& symbol)
{
    std::string bytes(MASTER_RECORD_SIZE, '\0');
    bytes[0] = static_cast<char>(file_number);
    bytes.replace(7, issue.size(), issue);
    // Written after the issue, so the symbol wins where a long issue reaches byte 36.
    bytes.replace(36, symbol.size(), symbol);
    // replace() lengthens the string when a text runs past byte 52, and the cut restores the
    // record size.
    return bytes.substr(0, MASTER_RECORD_SIZE);
}

// Taken for a record, this would give file number 127, an entry that no case expects.
const std::string header = std::string(MASTER_RECORD_SIZE, '\x7F');

struct expected_entry {
    unsigned file_number;
    std::string issue_name;
    std::string symbol;
};

struct master_case {
    const char* name;
    std::string file;
    std::vector<expected_entry> entries;
};

// GoogleTest finds this overload by argument lookup and prints the name in place of the raw file
// bytes.
void PrintTo(const master_case& c, std::ostream* out) { *out << c.name; }

std::vector<expected_entry> read_all(byte_source& master)
{
    std::vector<expected_entry> entries;
    // One image serves all records, so the texts are copied into strings before the next read. It
    // also lets a short record show whether bytes of the record before it remain.
    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    // Must hold for an empty file and a 52-byte header too. ASSERT_TRUE cannot stand here, as it
    // needs a function returning void.
    EXPECT_TRUE(skip_master_header(master));
    while (read_master_entry(master, image, entry) == master_read_result::entry)
        entries.push_back({entry.file_number, std::string(entry.issue_name), std::string(entry.symbol)});
    return entries;
}

class master_records : public testing::TestWithParam<master_case> {};

TEST_P(master_records, give_their_entries)
{
    const master_case& c = GetParam();
    memory_bytes master(c.file);
    const std::vector<expected_entry> entries = read_all(master);
    // Stops on a different count, since the loop indexes both vectors with the same i.
    ASSERT_EQ(entries.size(), c.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].file_number, c.entries[i].file_number) << "entry " << i;
        EXPECT_EQ(entries[i].issue_name, c.entries[i].issue_name) << "entry " << i;
        EXPECT_EQ(entries[i].symbol, c.entries[i].symbol) << "entry " << i;
    }
}

const std::string twenty_nine_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"; // bytes 7 to 35

// A cut to 12 bytes keeps bytes 0 to 11, so "LONG " is left of the name and trimming gives "LONG".
// The "\x05" literal is split because a hex escape would also swallow the letters after it. In the
// last case the name runs on into the blanks from byte 36, and trimming it in place puts a NUL
// there, so the symbol is empty instead of the single space that blanks alone would keep.
INSTANTIATE_TEST_SUITE_P(
    edge_cases, master_records,
    testing::Values(
        master_case{"empty_file", "", {}}, master_case{"header_only", header, {}},
        master_case{"header_and_one_byte_less", header.substr(0, 52), {}},
        master_case{"two_records",
                    header + record(1, "ACME CORP\0"s, "ACME\0"s) + record(2, "BETA\0"s, "B\0"s),
                    {{1, "ACME CORP", "ACME"}, {2, "BETA", "B"}}},
        master_case{"seven_bytes_of_record_one",
                    header + "\x05"
                             "ABCDEF",
                    {{5, "", ""}}},
        master_case{"record_cut_inside_the_issue_name",
                    header + record(3, "LONG NAME\0"s, "SYM\0"s).substr(0, 12),
                    {{3, "LONG", ""}}},
        master_case{"short_record_shows_nothing_of_the_one_before",
                    header + record(1, "FIRST ISSUE\0"s, "FIRST\0"s) + record(2, "SECOND\0"s, "TWO\0"s).substr(0, 10),
                    {{1, "FIRST ISSUE", "FIRST"}, {2, "SEC", ""}}},
        master_case{"file_number_255", header + record(0xFF, "X\0"s, "Y\0"s), {{255, "X", "Y"}}},
        master_case{"file_number_0", header + record(0, "X\0"s, "Y\0"s), {{0, "X", "Y"}}},
        master_case{
            "trailing_spaces_go_leading_stay", header + record(1, "  ABC   \0"s, " S  \0"s), {{1, "  ABC", " S"}}},
        master_case{"a_tab_is_no_blank", header + record(1, "ABC\t\0"s, "S\0"s), {{1, "ABC\t", "S"}}},
        master_case{"spaces_only_keep_one", header + record(1, "     \0"s, "   \0"s), {{1, " ", " "}}},
        master_case{"empty_texts", header + record(1, "\0"s, "\0"s), {{1, "", ""}}},
        master_case{"high_and_control_bytes_pass",
                    header + record(1, "\xE9\x01\x1A\x7F\0"s, "\xFF\n\0"s),
                    {{1, "\xE9\x01\x1A\x7F", "\xFF\n"}}},
        master_case{"symbol_without_nul_ends_with_the_record",
                    header + record(1, "N\0"s, "SEVENTEEN-BYTES!!"),
                    {{1, "N", "SEVENTEEN-BYTES!!"}}},
        master_case{"symbol_without_nul_loses_trailing_spaces",
                    header + record(1, "N\0"s, "SYM              "),
                    {{1, "N", "SYM"}}},
        master_case{"issue_name_runs_through_the_symbol",
                    header + record(1, twenty_nine_letters, "SYMBOL           "),
                    {{1, twenty_nine_letters + "SYMBOL", "SYMBOL"}}},
        master_case{"issue_name_ending_at_byte_35_empties_the_symbol",
                    header + record(1, twenty_nine_letters, "     \0SYM"s),
                    {{1, twenty_nine_letters, ""}}}),
    [](const testing::TestParamInfo<master_case>& info) { return info.param.name; });

// "AB  " occupies bytes 7 to 10, and the zeros after it end the text. The cut must show in the
// image itself: byte 9, the first trailing blank, becomes NUL.
TEST(master_records, record_image_is_cut_in_place)
{
    unsigned char image[MASTER_RECORD_SIZE] = {};
    const std::string text = "AB  ";
    std::copy(text.begin(), text.end(), image + 7);
    EXPECT_EQ(trim_trailing_blanks(image, 7), "AB");
    EXPECT_EQ(image[9], 0);
}

} // namespace

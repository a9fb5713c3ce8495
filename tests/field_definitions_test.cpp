/*
 * Checks how a text of entries of the form "NAME",number,number becomes a count of entries and the
 * positions of DATE and CLOSE. One table of texts is run twice: parsed straight from a string,
 * then read from a byte source through blocks of three sizes, with the same layout expected from
 * both. Two further tests call read_field_layout and look at the status it returns beside the
 * layout. The table also pins down where reading stops at a malformed entry and what still counts
 * then.
 */
#include "metastock/byte_source.h"
#include "metastock/field_definitions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A position is the zero-based place of the entry among those read, not a number written in it: in
// crlf_line_ends CLOSE carries 3,3 but is the third entry, so its position is 2.
struct definitions_case {
    const char* name;
    std::string text;
    std::int64_t field_count;
    std::int64_t date_position;  // -1: none
    std::int64_t close_position; // -1: none
};

// Failure messages show the case's name instead of its bytes, since some texts hold control
// characters or run to thousands of bytes.
void PrintTo(const definitions_case& c, std::ostream* out) { *out << c.name; }

// The numbers start at 1 while positions start at 0, so DATE is expected at 0 and CLOSE at 4. The
// leading_ cases put one thing before this text and expect no entry at all.
const std::string seven_fields = "\"DATE\",1,0\n\"OPEN\",2,0\n\"HIGH\",3,0\n\"LOW\",4,0\n"
                                 "\"CLOSE\",5,0\n\"VOLUME\",6,0\n\"OPENINT\",7,0\n";

// Puts DATE at position `count` and CLOSE right after it, `count` + 2 entries in all. With 40000
// that makes 40002 entries, past 32767, the largest signed 16-bit value.
std::string many_entries_then_date_and_close(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\"F" + std::to_string(i) + "\"," + std::to_string(i) + ",4\r\n";
    // Both entries carry 0,0, so a position taken from the numbers would come out as 0 instead of
    // `count`.
    return text + "\"DATE\",0,0\r\n\"CLOSE\",0,0\r\n";
}

class field_definition_texts : public testing::TestWithParam<definitions_case> {};

// EXPECT rather than ASSERT, so that one wrong value does not hide the other two.
void expect_layout(const field_layout& layout, const definitions_case& c)
{
    EXPECT_EQ(layout.field_count, c.field_count);
    EXPECT_EQ(layout.date_position, c.date_position);
    EXPECT_EQ(layout.close_position, c.close_position);
}

TEST_P(field_definition_texts, give_their_layout)
{
    expect_layout(parse_field_definitions(GetParam().text), GetParam());
}

// Through blocks of any size: an entry split between two reads is one entry.
TEST_P(field_definition_texts, give_the_same_layout_from_a_file)
{
    // One byte a block splits an entry at every possible place, and 7 moves the split from entry
    // to entry. Even 4096 does not hold each text whole: the name of 5000 bytes still runs over a
    // block's end.
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block_size << " bytes");
        // A new source for each size, so that each parse starts at the first byte of the text.
        memory_bytes file(GetParam().text);
        std::vector<unsigned char> block(block_size);
        expect_layout(parse_field_definitions(file, block), GetParam());
    }
}

// Reading ends at the first malformed entry, and the entries before it stand. In
// letter_after_the_second_number, "CLOSE",0,0 is complete and counts, then the x stops the reading
// before DATE: 1, -1, 0. White space may stand between entries and before a number, but not before
// a comma or the first entry. The text with a NUL needs its s suffix: as a plain literal it would
// end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    edge_cases, field_definition_texts,
    testing::Values(
        definitions_case{"five_entries_one_to_a_line",
                         "\"DATE\",0,0\n\"X1\",1,1\n\"X2\",2,2\n\"CLOSE\",3,3\n\"X3\",4,4\n", 5, 0, 3},
        definitions_case{"seven_fields", seven_fields, 7, 0, 4},
        definitions_case{"crlf_line_ends", "\"DATE\",0,0\r\n\"X1\",1,1\r\n\"CLOSE\",3,3\r\n", 3, 0, 2},
        definitions_case{"empty_file", "", 0, -1, -1}, definitions_case{"leading_space", " " + seven_fields, 0, -1, -1},
        definitions_case{"leading_tab", "\t" + seven_fields, 0, -1, -1},
        definitions_case{"leading_blank_line", "\n" + seven_fields, 0, -1, -1},
        definitions_case{"leading_byte_order_mark", "\xEF\xBB\xBF" + seven_fields, 0, -1, -1},
        definitions_case{"white_space_between_entries", "\"DATE\",0,0\n\n   \t\"CLOSE\",1,1\n\r\n", 2, 0, 1},
        definitions_case{"no_separator_between_entries", "\"DATE\",0,0\"CLOSE\",1,1", 2, 0, 1},
        definitions_case{"last_entry_without_line_break", "\"CLOSE\",0,0\n\"DATE\",1,1", 2, 1, 0},
        definitions_case{"white_space_before_numbers", "\"DATE\",\n 0,\t\r\n1\n\"CLOSE\", 1, 2", 2, 0, 1},
        definitions_case{"signs", "\"DATE\",-1,+2\n\"CLOSE\",+0,-0\n", 2, 0, 1},
        definitions_case{"sign_then_space", "\"DATE\",0,0\n\"CLOSE\",- 1,0\n", 1, 0, -1},
        definitions_case{"sign_then_comma", "\"DATE\",0,0\n\"CLOSE\",+,0\n", 1, 0, -1},
        definitions_case{"number_without_digits", "\"DATE\",0,0\n\"CLOSE\",0,\n", 1, 0, -1},
        definitions_case{"long_numbers",
                         "\"DATE\",123456789012345678901234567890,-99999999999999999999\n"
                         "\"CLOSE\",0,0\n",
                         2, 0, 1},
        definitions_case{"space_before_comma", "\"DATE\" ,0,0\n\"CLOSE\",1,1\n", 0, -1, -1},
        definitions_case{"space_after_number", "\"DATE\",0 ,0\n\"CLOSE\",1,1\n", 0, -1, -1},
        definitions_case{"ctrl_z_after_entries", "\"DATE\",0,0\n\"CLOSE\",1,1\n\x1A\"X\",2,2\n", 2, 0, 1},
        definitions_case{"ctrl_z_ends_the_text", "\"DATE\",0,0\n\x1A\"CLOSE\",1,1\n", 1, 0, -1},
        definitions_case{"ctrl_z_inside_a_name", "\"DATE\",0,0\n\"CLO\x1ASE\",1,1\n", 1, 0, -1},
        definitions_case{"ctrl_z_right_after_the_last_digit", "\"DATE\",0,0\n\"CLOSE\",1,1\x1A", 2, 0, 1},
        definitions_case{"malformed_middle_entry_hides_the_rest", "\"DATE\",0,0\n\"X\",1\n\"CLOSE\",2,2\n", 1, 0, -1},
        definitions_case{"empty_name", "\"DATE\",0,0\n\"\",1,1\n\"CLOSE\",2,2\n", 1, 0, -1},
        definitions_case{"missing_closing_quote_runs_on", "\"DATE\",0,0\n\"X,1,1\n\"CLOSE\",2,2\n", 1, 0, -1},
        definitions_case{"text_after_the_second_number", "\"DATE\",0,0\n\"CLOSE\",1,1.5\n\"X\",2,2\n", 2, 0, 1},
        definitions_case{"letter_after_the_second_number", "\"CLOSE\",0,0x\n\"DATE\",1,1\n", 1, -1, 0},
        definitions_case{"case_and_blanks_in_names",
                         "\"date\",0,0\n\"Date\",1,1\n\"DATE \",2,2\n\" CLOSE\",3,3\n\"close\",4,4\n", 5, -1, -1},
        definitions_case{"names_with_line_breaks_and_high_bytes",
                         "\"DA\nTE\",0,0\n\"\xC9T\xC9\",1,1\n\"DATE\",2,2\n\"CLOSE\",3,3\n", 4, 2, 3},
        definitions_case{"name_with_nul_is_not_date", "\"DATE\0\",0,0\n\"CLOSE\",1,1\n"s, 2, -1, 1},
        definitions_case{"repeated_date_last_wins", "\"DATE\",0,0\n\"CLOSE\",1,1\n\"X\",2,2\n\"DATE\",3,3\n", 4, 3, 1},
        definitions_case{"repeated_close_last_wins", "\"CLOSE\",0,0\n\"DATE\",1,1\n\"CLOSE\",2,2\n\"X\",3,3\n", 4, 1,
                         2},
        definitions_case{"name_of_19_bytes", "\"ABCDEFGHIJKLMNOPQRS\",0,0\n\"DATE\",1,1\n\"CLOSE\",2,2\n", 3, 1, 2},
        definitions_case{"name_of_20_bytes", "\"ABCDEFGHIJKLMNOPQRST\",0,0\n\"DATE\",1,1\n\"CLOSE\",2,2\n", 3, 1, 2},
        definitions_case{"date_then_long_tail_is_not_date", "\"DATEDATEDATEDATEDATE\",0,0\n\"CLOSE\",1,1\n", 2, -1, 1},
        definitions_case{"name_of_5000_bytes", "\"" + std::string(5000, 'N') + "\",0,0\n\"DATE\",1,1\n\"CLOSE\",2,2\n",
                         3, 1, 2},
        definitions_case{"more_entries_than_16_bits_count", many_entries_then_date_and_close(40000), 40002, 40000,
                         40001}),
    [](const testing::TestParamInfo<definitions_case>& info) { return info.param.name; });

TEST(read_field_layout, tells_whether_both_date_and_close_are_named)
{
    unsigned char block[4096];
    // Used for both calls: the count going from 2 to 1 shows that the second call replaces what
    // the first one left.
    field_layout layout;
    memory_bytes both("\"DATE\",0,0\n\"CLOSE\",1,1\n");
    EXPECT_EQ(read_field_layout(both, block, layout), field_layout_status::found);
    EXPECT_EQ(layout.field_count, 2);
    memory_bytes date_only("\"DATE\",0,0\n");
    EXPECT_EQ(read_field_layout(date_only, block, layout), field_layout_status::no_date_and_close);
    EXPECT_EQ(layout.field_count, 1);
}

TEST(read_field_layout, tells_a_failed_read_apart_from_the_end_of_the_text)
{
    // The text's first read fails: nothing of it counts.
    memory_bytes unreadable("\"DATE\",0,0\n\"CLOSE\",1,1\n", 0);
    unsigned char block[4096];
    field_layout layout;
    // An empty text gives a count of 0 too, as in empty_file, so the status has to tell the
    // failure apart.
    EXPECT_EQ(read_field_layout(unreadable, block, layout), field_layout_status::read_error);
    EXPECT_EQ(layout.field_count, 0);
}

} // namespace

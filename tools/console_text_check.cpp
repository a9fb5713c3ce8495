// console_text_check (Windows only): what a console window is given for a line's bytes
// under each code page (platform::console_text_of), held against what the code page's
// own tables read, for the rows below. Prints each row that differs and exits 1 where
// any does; the Windows comparison runs it under wine.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console_text.h"

namespace {

struct row {
    const char* name;
    unsigned code_page;
    std::string_view bytes;
    std::wstring_view shown;
};

using namespace std::string_view_literals;

// Shift-JIS 932, GBK 936, Unified Hangul 949, Big5 950: their trail bytes include ASCII
// (0x40 to 0x7E) and the bytes that begin UTF-8 sequences, so that a name's pairs are
// read only where each run is read whole.
constexpr row ROWS[] = {
    {"shift-jis name", 932, "\x8a\x94\x89\xbf TOYOTA"sv, L"\u682a\u4fa1 TOYOTA"sv},
    {"shift-jis trail bytes that are ASCII alone", 932, "\x83\x5c\x95\x5c"sv, L"\u30bd\u8868"sv},
    {"shift-jis single-byte katakana", 932, "\xb6\xc5"sv, L"\uff76\uff85"sv},
    {"shift-jis lead byte before a UTF-8 sequence's bytes", 932, "\x8a\xe3\x81\x82"sv, L"\u7feb\u2260"sv},
    {"shift-jis lead byte at the end", 932, "AB\x8a"sv, L"AB\ufffd"sv},
    {"shift-jis lead byte before a line break", 932, "\x8a\n"sv, L"\ufffd\n"sv},
    {"shift-jis lead byte before a space", 932, "\x8a \x8a\x94"sv, L"\ufffd \u682a"sv},
    {"gbk name", 936, "\xb9\xc9 600519"sv, L"\u80a1 600519"sv},
    {"gbk pair that would be UTF-8 alone, after another", 936, "\xb9\xc9\xc6\xb1"sv, L"\u80a1\u7968"sv},
    {"unified hangul name", 949, "\xc1\xd6\xb0\xa1"sv, L"\uc8fc\uac00"sv},
    {"big5 trail byte a backslash alone", 950, "\xb3\x5c"sv, L"\u8a31"sv},
    // Well-formed UTF-8 stays its characters where no code page's run goes on into it.
    {"utf-8 before and after a shift-jis run", 932, "\xc3\xa9\x8a\x94 \xe6\xa0\xaa"sv, L"\u00e9\u682a \u682a"sv},
    {"shift-jis run through bytes that would be UTF-8 alone", 932, "\x8a\x94\xe6\xa0\xaa"sv, L"\u682a\u8b6c\uff6a"sv},
    {"utf-8 that is also a hangul pair", 949, "\xc3\xa9"sv, L"\u00e9"sv},
    {"ascii only", 932, "Processing ACME"sv, L"Processing ACME"sv},
    // Single-byte code pages read each byte alone, as before.
    {"oem 437 bytes", 437, "HIGH \xe9\xff"sv, L"HIGH \u0398\u00a0"sv},
    {"oem 437 run through bytes that would be UTF-8 alone", 437, "\xe9\xc3\xa9"sv, L"\u0398\u251c\u2310"sv},
    {"utf-8 console, a byte no UTF-8 holds", 65001,
     "A\xff"
     "B"sv,
     L"A\ufffdB"sv},
};

void print_units(std::wstring_view text)
{
    for (const wchar_t unit : text)
        std::printf(" %04x", static_cast<unsigned>(unit));
}

} // namespace

int main()
{
    int differing = 0;
    for (const row& checked : ROWS) {
        const std::wstring shown = platform::console_text_of(checked.bytes, checked.code_page);
        if (shown == checked.shown)
            continue;
        ++differing;
        std::printf("%s (code page %u): got", checked.name, checked.code_page);
        print_units(shown);
        std::printf(", expected");
        print_units(checked.shown);
        std::printf("\n");
    }
    return differing == 0 ? 0 : 1;
}

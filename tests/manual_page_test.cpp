// The manual page: it renders without a single warning, and its DIAGNOSTICS section
// holds every line the program can print (message::ALL), so that a message added to
// the program without its entry in the page fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/messages.h"
#include "support/files.h"
#include "support/run_program.h"

namespace {

// The roff escape of `name` after "\(" or "\[", as the reader sees it.
std::string special_character(std::string_view name)
{
    if (name == "em")
        return "--";
    if (name == "dq")
        return "\"";
    if (name == "aq")
        return "'";
    return "?";
}

// Takes the escapes out of roff text: font changes, zero-width and spacing escapes go,
// \- \e \\ and special characters become what they print, a comment ends the text.
// `joins_next` is set where the text ends in \c, which joins it to the next line.
std::string without_escapes(std::string_view text, bool& joins_next)
{
    std::string plain;
    joins_next = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char escape = text[++i];
        switch (escape) {
        case 'f': // \fB, \f(CW, \f[CR]
            if (i + 1 < text.size() && text[i + 1] == '(')
                i += 3;
            else if (i + 1 < text.size() && text[i + 1] == '[')
                i = text.find(']', i);
            else
                ++i;
            break;
        case '(':
            plain += special_character(text.substr(i + 1, 2));
            i += 2;
            break;
        case '[': {
            const std::size_t end = text.find(']', i);
            plain += special_character(text.substr(i + 1, end - i - 1));
            i = end;
            break;
        }
        case '-':
            plain += '-';
            break;
        case 'e':
        case '\\':
            plain += '\\';
            break;
        case ' ':
        case '~':
            plain += ' ';
            break;
        case 'c':
            joins_next = true;
            break;
        case '"':
            return plain;
        default: // \& \| \^ and the like print nothing
            break;
        }
        if (i >= text.size())
            break;
    }
    return plain;
}

// The arguments of a request line (after its name), quotes taken off.
std::vector<std::string> arguments_of(std::string_view rest)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t'))
            ++i;
        if (i == rest.size())
            break;
        std::string argument;
        if (rest[i] == '"') {
            for (++i; i < rest.size() && rest[i] != '"'; ++i)
                argument += rest[i];
            ++i;
        } else {
            for (; i < rest.size() && rest[i] != ' ' && rest[i] != '\t'; ++i)
                argument += rest[i];
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// What one input line of the page contributes to the text a reader sees: plain text as
// it is, the words of the font macros (.B .I joined by spaces, .BR .IB and the other
// alternating ones joined without), section titles; other requests give nothing.
std::string roff_line_text(std::string_view line)
{
    if (line.empty() || (line[0] != '.' && line[0] != '\''))
        return std::string(line);
    const std::size_t name_end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view name = line.substr(1, name_end - 1);
    const std::vector<std::string> arguments = arguments_of(line.substr(name_end));
    std::string separator;
    if (name == "B" || name == "I" || name == "SH" || name == "SS" || name == "SM" || name == "SB")
        separator = " ";
    else if (name != "BR" && name != "RB" && name != "BI" && name != "IB" && name != "IR" && name != "RI")
        return {};
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        text += (i == 0 ? "" : separator) + arguments[i];
    return text;
}

// The page's text as read, white space runs as single spaces; a section title such as
// "DIAGNOSTICS" stays a word of it.
std::string page_text(std::string_view roff)
{
    std::string text;
    bool joined = false;
    for (std::size_t start = 0; start < roff.size();) {
        const std::size_t end = std::min(roff.find('\n', start), roff.size());
        const std::string_view line = roff.substr(start, end - start);
        start = end + 1;
        if (line.starts_with(".\\\"") || line.starts_with("'\\\""))
            continue;
        const bool request = !line.empty() && (line[0] == '.' || line[0] == '\'');
        if (!joined && !text.empty())
            text += ' ';
        if (request && line.starts_with(".SH"))
            text += "\n.SH "; // a mark for section_of, never in a text line
        text += without_escapes(roff_line_text(line), joined);
    }
    std::string squeezed;
    for (const char c : text) {
        if ((c == ' ' || c == '\t') && (squeezed.empty() || squeezed.back() == ' '))
            continue;
        squeezed += c == '\t' ? ' ' : c;
    }
    return squeezed;
}

// The text of the section titled `title` up to the next section.
std::string section_of(const std::string& text, std::string_view title)
{
    const std::string mark = "\n.SH " + std::string(title) + " ";
    const std::size_t start = text.find(mark);
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find("\n.SH ", start + mark.size());
    return text.substr(start + mark.size(), end == std::string::npos ? std::string::npos : end - start - mark.size());
}

std::string manual_page() { return test_support::read_file(MANUAL_PAGE); }

TEST(manual_page, diagnostics_list_every_line_the_program_prints)
{
    const std::string diagnostics = section_of(page_text(manual_page()), "DIAGNOSTICS");
    ASSERT_FALSE(diagnostics.empty()) << "no DIAGNOSTICS section in " << MANUAL_PAGE;
    for (const std::string_view message : message::ALL)
        EXPECT_NE(diagnostics.find(message), std::string::npos)
            << "\"" << message << "\" is not in the DIAGNOSTICS section of " << MANUAL_PAGE;
}

TEST(manual_page, has_the_sections_of_a_manual_page)
{
    const std::string text = page_text(manual_page());
    for (const char* title : {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"})
        EXPECT_FALSE(section_of(text, title).empty()) << "no section " << title;
}

// The reading of roff the checks above rely on: a message split by font changes, line
// joins and escapes still reads as the program prints it.
struct roff_case {
    const char* name;
    const char* roff;
    const char* text;
};

void PrintTo(const roff_case& c, std::ostream* out) { *out << c.name; }

class roff_reading : public testing::TestWithParam<roff_case> {};

TEST_P(roff_reading, gives_the_text_a_reader_sees) { EXPECT_EQ(page_text(GetParam().roff), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    cases, roff_reading,
    testing::Values(roff_case{"font_escapes", "\\fBCannot open\\fP \\fIdir\\fP\\fB/F\\fP\\fIn\\fP\\fB.DAT\\fR",
                              "Cannot open dir/Fn.DAT"},
                    roff_case{"font_macros", ".B \"Cannot create\" tickdump.exp\n.BR \\-\\-help ,",
                              "Cannot create tickdump.exp --help,"},
                    roff_case{"line_join", ".IB dir /F\\c\n.IB n .DAT\nnext", "dir/Fn.DAT next"},
                    roff_case{"escapes_and_comment", "a\\&.b \\e \\(dqq\\(dq \\[em] c \\\" gone\n.\\\" line gone\nd",
                              "a.b \\ \"q\" -- c d"},
                    roff_case{"filled_lines", "No DATE and CLOSE\nfields in file,   exiting",
                              "No DATE and CLOSE fields in file, exiting"}),
    [](const testing::TestParamInfo<roff_case>& info) { return std::string(info.param.name); });

// The formatters' own checks, warnings taken as errors. A formatter that is not
// installed is skipped (tools/run-tests installs groff).
struct formatter_case {
    const char* name;
    const char* program; // empty where CMake found none
    std::vector<std::string> arguments;
};

std::ostream& operator<<(std::ostream& out, const formatter_case& c) { return out << c.name; }

class manual_page_formatting : public testing::TestWithParam<formatter_case> {};

TEST_P(manual_page_formatting, gives_no_warning)
{
    const formatter_case& c = GetParam();
    if (std::string_view(c.program).empty())
        GTEST_SKIP() << c.name << " is not installed";
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(MANUAL_PAGE);
    const test_support::program_result result =
        test_support::run_program(c.program, arguments, std::filesystem::current_path());
    EXPECT_TRUE(result.exited_with(0)) << test_support::describe(result);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(formatters, manual_page_formatting,
                         testing::Values(formatter_case{"groff", GROFF_PROGRAM, {"-man", "-ww", "-z"}},
                                         formatter_case{"mandoc", MANDOC_PROGRAM, {"-T", "lint", "-W", "warning"}}),
                         [](const testing::TestParamInfo<formatter_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

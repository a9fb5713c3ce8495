#include "support/fault_checks.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "run/messages.h"

namespace test_support {

namespace {

using platform::outcome;

constexpr fault_kind FAULT_KINDS[] = {
    {call_class::obtain, outcome::lacks_resources},
    {call_class::reserve_stack, outcome::lacks_resources},
    {call_class::spare_descriptors, outcome::lacks_resources, 0},
    {call_class::spare_descriptors, outcome::lacks_resources, 1},
    {call_class::spare_descriptors, outcome::lacks_resources, 2},
    {call_class::start_thread, outcome::lacks_resources},
    {call_class::open_directory, outcome::io_error},
    {call_class::open_directory, outcome::lacks_resources},
    {call_class::list, outcome::io_error},
    {call_class::list, outcome::lacks_resources},
    {call_class::has_entry, outcome::io_error},
    {call_class::look_up, outcome::not_there},
    {call_class::look_up, outcome::not_permitted},
    {call_class::look_up, outcome::io_error},
    {call_class::look_up, outcome::lacks_resources},
    {call_class::look_up_name, outcome::not_there},
    {call_class::look_up_name, outcome::not_permitted},
    {call_class::look_up_name, outcome::io_error},
    {call_class::look_up_name, outcome::lacks_resources},
    {call_class::open_to_read, outcome::not_there},
    {call_class::open_to_read, outcome::not_permitted},
    {call_class::open_to_read, outcome::io_error},
    {call_class::open_to_read, outcome::lacks_resources},
    {call_class::open_to_read, outcome::held_by_another},
    {call_class::open_to_write, outcome::not_permitted},
    {call_class::open_to_write, outcome::io_error},
    {call_class::open_to_write, outcome::lacks_resources},
    {call_class::dangling_link_target, outcome::io_error},
    {call_class::read, outcome::ok}, // cut short, no failure
    {call_class::read, outcome::io_error},
    {call_class::write, outcome::io_error},
    {call_class::write, outcome::lacks_resources}, // the disk full
    {call_class::write, outcome::end},             // a pipe's reader gone
    {call_class::close, outcome::io_error},
    {call_class::identity_of, outcome::io_error},
    {call_class::identity_of_standard, outcome::io_error},
    {call_class::lock, outcome::held_by_another},
    {call_class::lock, outcome::refused},
    {call_class::truncate, outcome::io_error},
    {call_class::give_blocks_ahead, outcome::refused},
    {call_class::starts_in_page_cache, outcome::refused},
    {call_class::hint_read_soon, outcome::refused},
    {call_class::write_standard, outcome::io_error},
    {call_class::write_standard, outcome::end}, // the reader gone
};

// A failure that only declines a hint or a guard, or a read cut short: the run must give
// exactly what it gives without faults.
bool changes_nothing(const fault_kind& kind)
{
    if (kind.what == call_class::read)
        return kind.kind == outcome::ok;
    return kind.kind == outcome::refused;
}

// A failure that says a file is not there or may not be read: nothing readable is lost.
bool nothing_readable(const fault_kind& kind)
{
    return kind.kind == outcome::not_there || kind.kind == outcome::not_permitted;
}

std::vector<std::string_view> lines_of(std::string_view text, std::string_view end_of_line)
{
    std::vector<std::string_view> lines;
    for (std::size_t end; (end = text.find(end_of_line)) != std::string_view::npos;
         text.remove_prefix(end + end_of_line.size()))
        lines.push_back(text.substr(0, end));
    return lines;
}

// The securities in an export: its S lines.
std::size_t headings_in(std::string_view exported)
{
    const std::vector<std::string_view> lines = lines_of(exported, "\r\n");
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("S "); }));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_a_program_line(std::string_view line)
{
    return std::any_of(std::begin(message::ALL), std::end(message::ALL),
                       [&](std::string_view text) { return line.starts_with(text); });
}

bool is_processing(std::string_view line) { return line.starts_with(message::PROCESSING); }

bool has_line(const std::vector<std::string_view>& lines, std::string_view line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether `name`, the last part of a path, is a security's price or field file.
bool is_security_file_name(std::string_view name)
{
    return name.size() >= 6 && (name[0] == 'F' || name[0] == 'f') &&
           (name.ends_with(".DAT") || name.ends_with(".DOP") || name.ends_with(".dat") || name.ends_with(".dop"));
}

// The security file a "Cannot open" line names, where it names one (else empty).
std::string_view security_file_of(std::string_view line, const std::string& directory)
{
    const std::string prefix = std::string(message::CANNOT_OPEN) + directory + "/";
    if (!line.starts_with(prefix) || !is_security_file_name(line.substr(prefix.size())))
        return {};
    return line.substr(prefix.size());
}

// Whether `output` is `clean` with one "Cannot open" line of a security's file put in at
// the start of a line, or put in place of the clean run's line for the security's
// other file (its price file could not be opened, so its field file was never tried).
// Told by bytes, not by lines: an issue name may hold line breaks.
bool cannot_open_line_put_in(std::string_view output, std::string_view clean, const std::string& directory)
{
    const std::size_t differ = static_cast<std::size_t>(
        std::mismatch(output.begin(), output.begin() + static_cast<long>(std::min(output.size(), clean.size())),
                      clean.begin())
            .first -
        output.begin());
    // From the start of the line where they part (both alike up to there).
    const std::size_t at = differ == 0 ? 0 : output.rfind('\n', differ - 1) + 1;
    const std::size_t end = output.find('\n', at);
    if (at == 0 || end == std::string_view::npos)
        return false;
    const std::string_view put_in = security_file_of(output.substr(at, end - at), directory);
    if (put_in.empty())
        return false;
    if (output.substr(end + 1) == clean.substr(at))
        return true;
    const std::size_t clean_end = clean.find('\n', at);
    if (clean_end == std::string_view::npos)
        return false;
    const std::string_view replaced = security_file_of(clean.substr(at, clean_end - at), directory);
    const auto stem = [](std::string_view name) { return name.substr(0, name.size() - 4); };
    return !replaced.empty() && equal_ignoring_ascii_case(stem(put_in), stem(replaced)) &&
           output.substr(end + 1) == clean.substr(clean_end + 1);
}

// Whether `exported` is `clean` without the quote lines of one security: all of them,
// after its T line and up to the next S line or the end (none, where it had none).
// Where names break lines, a symbol's last piece may stand for its T line: any line
// but a quote line.
bool quote_lines_of_one_security_left_out(std::string_view exported, std::string_view clean, bool names_break_lines)
{
    if (exported == clean)
        return true;
    if (exported.size() > clean.size())
        return false;
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(exported.begin(), exported.end(), clean.begin()).first - exported.begin());
    const std::string_view left_out = clean.substr(at, clean.size() - exported.size());
    const std::string_view after = clean.substr(at + left_out.size());
    if (exported.substr(at) != after || (!after.empty() && !after.starts_with("S ")))
        return false;
    const std::size_t previous = at < 2 ? std::string_view::npos : clean.rfind("\r\n", at - 3);
    const std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 2;
    const std::string_view line_before = clean.substr(line_start);
    if (at < 2 || clean.substr(at - 2, 2) != "\r\n" ||
        !(line_before.starts_with("T ") || (names_break_lines && !line_before.starts_with("Q "))))
        return false;
    const std::vector<std::string_view> lines = lines_of(left_out, "\r\n");
    return std::all_of(lines.begin(), lines.end(), [](std::string_view line) { return line.starts_with("Q "); }) &&
           (left_out.empty() || left_out.ends_with("\r\n"));
}

// Whether a run whose console and export differ from the clean run's lost one
// security's quote lines after "Cannot open" of its price or field file, and nothing
// else.
bool names_hold_line_breaks(const clean_run& clean);

bool lost_one_security_that_cannot_be_opened(const run_outcome& r, const clean_run& clean)
{
    return r.exported && clean.exported && cannot_open_line_put_in(r.output, clean.output, clean.directory) &&
           quote_lines_of_one_security_left_out(*r.exported, *clean.exported, names_hold_line_breaks(clean));
}

// Whether issue names or symbols hold line breaks, as the clean run tells or shows in
// its console and export: their lines no longer tell the securities apart.
bool names_hold_line_breaks(const clean_run& clean)
{
    if (clean.names_hold_line_breaks)
        return true;
    const std::vector<std::string_view> printed = lines_of(clean.output, "\n");
    if (!std::all_of(printed.begin(), printed.end(), is_a_program_line))
        return true;
    return headings_in(clean.exported.value_or("")) !=
           static_cast<std::size_t>(std::count_if(printed.begin(), printed.end(), is_processing));
}

// Whether `output` is `clean` but for the line whose write failed: the text of that
// write, at the place it was to go, and where it was the first piece of a longer line
// (written in pieces), the rest of that line up to its line break.
bool one_line_left_out(std::string_view output, std::string_view clean, const call_report& report)
{
    const std::size_t at = report.failed_at;
    if (at > output.size() || at > clean.size() || output.substr(0, at) != clean.substr(0, at))
        return false;
    const std::string_view rest = output.substr(at);
    if (!clean.ends_with(rest) || clean.size() - rest.size() < at)
        return false;
    const std::string_view left_out = clean.substr(at, clean.size() - rest.size() - at);
    const std::string_view text = report.failed_text;
    return text.ends_with('\n') ? left_out == text : left_out.starts_with(text) && left_out.ends_with('\n');
}

// The export of a run that replaced the earlier one: only lines of the run without
// faults, whole, those of every security announced among them.
void check_export_and_lines(const run_outcome& r, const fault_kind& kind, const clean_run& clean,
                            const std::vector<std::string_view>& printed, std::vector<std::string>& problems)
{
    const std::string& exported = *r.exported;
    if (clean.status == 0 && clean.exported) {
        const std::vector<std::string_view> clean_lines = lines_of(*clean.exported, "\r\n");
        const std::set<std::string_view> known(clean_lines.begin(), clean_lines.end());
        for (const std::string_view line : lines_of(exported, "\r\n"))
            if (!known.contains(line)) {
                problems.push_back("an export line the run without faults lacks: " + std::string(line));
                break;
            }
    }
    if (kind.what == call_class::write) {
        if (!clean.exported || !clean.exported->starts_with(exported))
            problems.push_back("after a refused write the export is no prefix of the one without faults");
        return;
    }
    if (!exported.empty() && !exported.ends_with("\r\n"))
        problems.push_back("the export ends inside a line");
    // Lines written before an error stay: a security reported as processed has its
    // heading lines in the export.
    const auto processed = std::count_if(printed.begin(), printed.end(), is_processing);
    if (!names_hold_line_breaks(clean) && headings_in(exported) < static_cast<std::size_t>(processed))
        problems.push_back("lines written before the failure are missing from the export");
}

} // namespace

std::span<const fault_kind> fault_kinds() { return FAULT_KINDS; }

std::string describe(const fault_kind& kind)
{
    std::string text(name_of(kind.what));
    text += "/";
    if (kind.what == call_class::spare_descriptors)
        text += "spare " + std::to_string(kind.spare);
    else if (kind.what == call_class::read && kind.kind == outcome::ok)
        text += "short";
    else
        text += name_of(kind.kind);
    return text;
}

bool failed_on_the_export(const run_outcome& run, const fault_kind& kind)
{
    return run.report.injected && run.report.failed_on_written_file &&
           (kind.what == call_class::write || kind.what == call_class::close);
}

std::vector<std::string> problems_of(const run_outcome& r, const fault_kind& kind, const clean_run& clean)
{
    std::vector<std::string> problems;
    if (!r.report.injected)
        problems.push_back("no fault was injected");
    if (!r.report.misuse.empty())
        problems.push_back(r.report.misuse);
    if (r.status != 0 && r.status != 9)
        return {"status " + std::to_string(r.status)};
    if (!r.error.empty())
        problems.push_back("standard error: " + r.error);

    const std::vector<std::string_view> printed = lines_of(r.output, "\n");
    const std::vector<std::string_view> clean_printed = lines_of(clean.output, "\n");
    if (!r.output.empty() && r.output.back() != '\n')
        problems.push_back("a console line without its line break");
    if (!clean.names_hold_line_breaks)
        for (const std::string_view line : printed)
            if (!is_a_program_line(line))
                problems.push_back("a line the program does not print: " + std::string(line));
    if (failed_on_the_export(r, kind) && (r.status != 9 || !has_line(printed, message::CANNOT_WRITE_EXPORT)))
        problems.push_back("the export's own " + std::string(name_of(kind.what)) + " failed without status 9 and \"" +
                           std::string(message::CANNOT_WRITE_EXPORT) + "\"");

    const bool same_as_clean = r.output == clean.output && r.exported == clean.exported;
    const bool console_line_lost = kind.what == call_class::write_standard && kind.kind == outcome::io_error;
    const bool reader_gone = kind.what == call_class::write_standard && kind.kind == outcome::end;
    if (changes_nothing(kind) || r.report.failed_open_for_a_hint) {
        if (r.status != clean.status || !same_as_clean)
            problems.push_back("a declined hint or a short read changed the run");
    } else if (console_line_lost) {
        if (r.status != 9)
            problems.push_back("a console line was lost without status 9");
        if (r.exported != clean.exported || !one_line_left_out(r.output, clean.output, r.report))
            problems.push_back("a lost console line changed more than that line");
    } else if (reader_gone) {
        if (r.status != clean.status || r.exported != clean.exported || !clean.output.starts_with(r.output))
            problems.push_back("the console's reader gone changed the status or the export");
    } else if (r.status == 0 && clean.status == 0) {
        if (!r.exported)
            problems.push_back("status 0 without an export");
        else if (!same_as_clean && !(nothing_readable(kind) && lost_one_security_that_cannot_be_opened(r, clean)))
            problems.push_back("status 0 with an output or export unlike the run without faults");
    } else if (r.status == 0) {
        // Only a file found not there or unreadable may spare a run the failure of its
        // data: it is no data then.
        const bool cannot_open_added = std::any_of(printed.begin(), printed.end(), [&](std::string_view line) {
            return line.starts_with(message::CANNOT_OPEN) && !has_line(clean_printed, line);
        });
        if (!nothing_readable(kind) || !cannot_open_added)
            problems.push_back("status 0 where the run without faults ends with 9");
    } else if (std::all_of(printed.begin(), printed.end(), is_processing)) {
        problems.push_back("status 9 without an error line");
    }
    // A run that announced no security, where the run without faults did, ended before
    // the export was touched.
    // The open that would create the export comes before the lock, and the run removes
    // no file: where there was none and another run holds the one just made, it is
    // that run's, and stays.
    const bool left_empty_where_none_was = !clean.earlier_export && r.exported == std::string();
    if (std::none_of(printed.begin(), printed.end(), is_processing) &&
        std::any_of(clean_printed.begin(), clean_printed.end(), is_processing) && !reader_gone && !console_line_lost &&
        r.exported != clean.earlier_export && !left_empty_where_none_was)
        problems.push_back("ended before its first security, yet the earlier export changed");

    if (!r.exported) {
        if (clean.earlier_export)
            problems.push_back("the earlier export is gone");
    } else if (r.exported != clean.earlier_export) {
        check_export_and_lines(r, kind, clean, printed, problems);
    }
    return problems;
}

} // namespace test_support

/*
 * Builds a directory's files as byte sequences in memory and writes each out whole. A call to
 * generate_directory checks the options, plans the rows of each security from a seeded random
 * walk, then encodes the plan: names into fixed-width master records, prices into four-byte MBF
 * values, field names into text lines. The smaller builders hold no state between calls and can be
 * used alone, so a caller can assemble unusual files from them. Output goes through
 * write_file_bytes, where failures of the stream become exceptions.
 */
#include "datadir_writer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace datadir {

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere, unlike the standard
// distributions, whose output is left to each library.
class splitmix64 {
public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        // The sum wraps modulo 2^64, which unsigned arithmetic defines. As the increment is odd,
        // the state passes through all 2^64 values before it repeats; the lines below only mix a
        // copy of it.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // A value in [low, high]; the modulo bias is far below anything that matters here.
    std::int64_t between(std::int64_t low, std::int64_t high)
    {
        // Needs low <= high. The + 1 makes both ends reachable: for -100 to 100 the span is 201,
        // the remainder 0 to 200, and the result -100 to 100. One call takes exactly one value
        // from the stream.
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(next() % span);
    }

private:
    std::uint64_t state_;
};

// Shifts rather than copies the value, so the low byte comes first whatever the host's byte order:
// 258 is stored as 02 01. `at` must have two writable bytes.
void put_u16(unsigned char* at, std::uint16_t value)
{
    at[0] = static_cast<unsigned char>(value & 0xFF);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put_text(master_record& record, std::size_t offset, std::size_t width, std::string_view text, text_padding padding)
{
    // The last byte is set aside when a NUL must end the field, so `width` must be at least 1.
    // "VANDELAY IMPORT-EXPORT INC." has 27 characters; in the 29-byte issue name it is followed by
    // one space and then the NUL.
    const std::size_t room = padding == text_padding::spaces_then_nul ? width - 1 : width;
    const std::size_t length = std::min(text.size(), room);
    const unsigned char fill = padding == text_padding::nuls ? 0 : ' ';
    // Writes the whole field, not just the text, so nothing that was in the record before shows
    // through after a short text.
    for (std::size_t i = 0; i < width; ++i)
        record[offset + i] = i < length ? static_cast<unsigned char>(text[i]) : fill;
    if (padding == text_padding::spaces_then_nul)
        record[offset + width - 1] = 0;
}

// Does no checking: a date such as February 30 passes through and is only told apart by ok(),
// which callers need to have asked before they count days from the result.
std::chrono::year_month_day to_chrono(const calendar_date& date)
{
    return std::chrono::year_month_day{std::chrono::year{date.year}, std::chrono::month{date.month},
                                       std::chrono::day{date.day}};
}

calendar_date from_chrono(const std::chrono::year_month_day& date)
{
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

bool is_weekend(const std::chrono::sys_days& day)
{
    const std::chrono::weekday weekday{day};
    return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

// The first trading day of a directory: its first date, moved on to a weekday.
std::chrono::sys_days first_trading_day(const calendar_date& first_date)
{
    // Needs a valid date, which check_options establishes first. Wednesday 1999-12-15 stays as it
    // is; Saturday 1999-12-18 would become Monday the 20th.
    std::chrono::sys_days day{to_chrono(first_date)};
    while (is_weekend(day))
        day += std::chrono::days{1};
    return day;
}

// The last of `records` trading days from `first` (a weekday), five to a week; `records`
// of 0 gives `first`. More days than 1900..3577 holds give a day past 3577 without
// counting them all.
std::chrono::sys_days last_trading_day(std::chrono::sys_days first, std::size_t records)
{
    // The first day is itself a record, so one fewer step is taken. For 20 records from Wednesday
    // 1999-12-15, 19 steps are 3 whole weeks, to 2000-01-05, and 4 single days, which skip a
    // weekend and end on Tuesday 2000-01-11.
    const std::size_t later = records == 0 ? 0 : records - 1;
    constexpr std::size_t MOST_WEEKS = 100'000; // more than 1900..3577 holds
    // Five trading days are one calendar week and keep the weekday, so the start must be a
    // weekday. The cap is about 1916 years, so a capped count still lands past 3577 from any start
    // since 1900, while the day arithmetic stays far from overflow.
    std::chrono::sys_days day = first + std::chrono::weeks{static_cast<long>(std::min(later / 5, MOST_WEEKS))};
    for (std::size_t n = later % 5; n > 0; --n)
        do
            day += std::chrono::days{1};
        while (is_weekend(day));
    return day;
}

struct company {
    std::string_view issue_name;
    std::string_view symbol;
};

// Made-up companies; past the end of the list names repeat with a number.
constexpr company COMPANIES[] = {
    {"ACME CORPORATION", "ACME"},  {"GLOBEX INDUSTRIES", "GLBX"}, {"VANDELAY IMPORT-EXPORT INC.", "VDLY"},
    {"INITECH SYSTEMS", "INTK"},   {"UMBRELLA HOLDINGS", "UMBH"}, {"STARK ENGINEERING", "STKE"},
    {"WAYNE ENTERPRISES", "WAYN"}, {"HOOLI NETWORKS", "HOOL"},    {"SOYLENT FOODS", "SOYF"},
    {"TYRELL GENETICS", "TYRG"},
};
constexpr std::size_t COMPANY_COUNT = std::size(COMPANIES);

// A price in cents moved by `basis_points` hundredths of a percent, truncated.
std::int64_t moved(std::int64_t cents, std::int64_t basis_points) { return cents + cents * basis_points / 10000; }

float cents_to_float(std::int64_t cents)
{
    // Both operands are exact and IEEE division rounds correctly, so this is the float
    // nearest to the decimal price on every conforming platform.
    return static_cast<float>(cents) / 100.0f;
}

// Makes one security's names and rows without touching any file. It depends only on the file
// number, the options and the first day, and expects options that check_options has accepted.
generated_security plan_security(std::uint8_t file_number, const directory_options& options,
                                 std::chrono::sys_days first_day)
{
    generated_security security;
    security.file_number = file_number;
    // File numbers start at 1, the list at 0. File number 11 gives index 10, which wraps to the
    // first company with round 2: "ACME CORPORATION 2" and "ACME2".
    const std::size_t index = file_number - 1u;
    const company& base = COMPANIES[index % COMPANY_COUNT];
    security.issue_name = std::string(base.issue_name);
    security.symbol = std::string(base.symbol);
    if (index >= COMPANY_COUNT) {
        const std::string round = std::to_string(index / COMPANY_COUNT + 1);
        security.issue_name += " " + round;
        security.symbol += round;
    }

    // Each security its own stream, so adding securities leaves the others unchanged.
    splitmix64 random(options.seed ^ (0xD1B54A32D192ED03ull * file_number));
    constexpr std::int64_t FLOOR_CENTS = 10;
    // The order of draws is part of the output: one starting price, then for each day open, close,
    // high, low and volume. Adding, dropping or swapping a draw changes the rows that follow, and
    // with them the bundled sample. Asking for more records only appends rows.
    std::int64_t previous_close = random.between(500, 15000);
    std::chrono::sys_days day = first_day;
    security.rows.reserve(options.records);
    for (std::size_t n = 0; n < options.records; ++n) {
        // The first row falls on first_day itself. These steps must land on the same days that
        // last_trading_day counts, since check_options relies on that for the date limit.
        if (n > 0)
            do
                day += std::chrono::days{1};
            while (is_weekend(day));
        // The open lies within 1% of the previous close, and the close below within 2.5% of the
        // open: 10000 cents moved by 100 gives 10100.
        const std::int64_t open = std::max(FLOOR_CENTS, moved(previous_close, random.between(-100, 100)));
        const std::int64_t close = std::max(FLOOR_CENTS, moved(open, random.between(-250, 250)));
        // Each at least a cent beyond the body of the day, the low still positive.
        const std::int64_t high =
            std::max(open, close) + std::max<std::int64_t>(1, open * random.between(0, 120) / 10000);
        // With an open of 1000 cents, a draw of 120 puts the low 12 cents under the body; a draw
        // of 5 truncates to 0 and is raised to 1. The explicit template argument is needed because
        // the literal 1 is an int.
        const std::int64_t low = std::max<std::int64_t>(
            1, std::min(open, close) - std::max<std::int64_t>(1, open * random.between(0, 120) / 10000));
        // Whole hundreds from 500 to 500000, well within what a float holds exactly.
        const std::int64_t volume = random.between(5, 5000) * 100;

        price_row row;
        row.date = date_value(from_chrono(std::chrono::year_month_day{day}));
        row.open = cents_to_float(open);
        row.high = cents_to_float(high);
        row.low = cents_to_float(low);
        row.close = cents_to_float(close);
        row.volume = static_cast<float>(volume);
        row.open_interest = 0;
        security.rows.push_back(row);
        // Carries the walk on: the next day's open starts from this close.
        previous_close = close;
    }
    return security;
}

} // namespace

// ---- MBF singles -------------------------------------------------------------------

bool is_mbf_encodable(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    const std::uint32_t fraction = bits & 0x7FFFFFu;
    // An exponent field of zero means a zero or a denormal. The sign is not looked at, so negative
    // zero is accepted too.
    if (exponent == 0)
        return fraction == 0;
    // Encoding adds 2 to the exponent, which must still fit a byte: 253 becomes 255, while 254
    // would wrap to 0. Infinities and NaN, with 255, are shut out by the same test.
    return exponent < 254;
}

mbf_bytes ieee_to_mbf_bytes(float value)
{
    if (!is_mbf_encodable(value))
        throw std::domain_error("no MBF form for the float of bits 0x" + [&] {
            static constexpr char HEX[] = "0123456789ABCDEF";
            const auto bits = std::bit_cast<std::uint32_t>(value);
            std::string text;
            // Goes from the top four bits down, so there are always eight digits with leading
            // zeros; infinity reads 7F800000.
            for (int shift = 28; shift >= 0; shift -= 4)
                text += HEX[(bits >> shift) & 0xFu];
            return text;
        }());
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    // Zero has to be taken out first: adding 2 to its exponent would turn it into a small nonzero
    // number.
    if (exponent == 0)
        return {0, 0, 0, 0};
    // MBF puts the leading 1 just after the binary point and has a bias of 128 where IEEE has 127,
    // hence the 2. 1.0f has exponent 127 and becomes 00 00 00 81; -2.5f becomes 00 00 A0 82.
    return make_mbf_bytes(static_cast<std::uint8_t>(exponent + 2), (bits >> 31) != 0, bits & 0x7FFFFFu);
}

mbf_bytes make_mbf_bytes(std::uint8_t exponent, bool negative, std::uint32_t fraction)
{
    // The mask 0x7F keeps bit 7 of the third byte free for the sign, whatever higher bits
    // `fraction` carries.
    return {static_cast<unsigned char>(fraction & 0xFFu), static_cast<unsigned char>((fraction >> 8) & 0xFFu),
            static_cast<unsigned char>(((fraction >> 16) & 0x7Fu) | (negative ? 0x80u : 0u)), exponent};
}

// ---- Master file ---------------------------------------------------------------------

master_record make_master_record(std::uint8_t file_number, std::string_view issue_name, std::string_view symbol,
                                 text_padding issue_padding, text_padding symbol_padding)
{
    // The braces zero the record, so the bytes not set below are zero. The two texts meet at byte
    // 36 and fill everything from byte 7 to the end.
    master_record record{};
    record[0] = file_number;
    record[3] = 28;
    record[6] = 7;
    put_text(record, ISSUE_NAME_OFFSET, ISSUE_NAME_WIDTH, issue_name, issue_padding);
    put_text(record, SYMBOL_OFFSET, SYMBOL_WIDTH, symbol, symbol_padding);
    return record;
}

master_record make_master_header(std::uint16_t security_count, std::uint16_t highest_file_number)
{
    master_record record{};
    put_u16(&record[0], security_count);
    put_u16(&record[2], highest_file_number);
    return record;
}

std::vector<unsigned char> master_file_bytes(std::span<const master_record> records)
{
    // Searches all records, so they may come in any order; with none, the file is a lone header
    // holding two zeros.
    std::uint16_t highest = 0;
    for (const master_record& record : records)
        highest = std::max<std::uint16_t>(highest, record[0]);
    // Capped because a plain cast would wrap, storing 65536 records as 0.
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(records.size(), 0xFFFF));
    const master_record header = make_master_header(count, highest);

    std::vector<unsigned char> bytes(header.begin(), header.end());
    for (const master_record& record : records)
        bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

void write_master_file(const std::filesystem::path& path, std::span<const master_record> records)
{
    write_file_bytes(path, master_file_bytes(records));
}

// ---- Field-definition files --------------------------------------------------------

const std::vector<std::string>& standard_field_names()
{
    // Built once, on first use, and kept until the program ends, so the returned reference can be
    // held. The order must match the row built in generate_directory.
    static const std::vector<std::string> names{"DATE", "OPEN", "HIGH", "LOW", "CLOSE", "VOLUME", "OPENINT"};
    return names;
}

std::string field_definition_text(std::span<const std::string> names, line_ending ending)
{
    const std::string_view end = ending == line_ending::crlf ? "\r\n" : "\n";
    std::string text;
    // Field numbers start at 1, so the seventh standard name gives "OPENINT",7,4. Each line gets
    // its ending, the last one included.
    for (std::size_t k = 0; k < names.size(); ++k) {
        text += '"';
        text += names[k];
        text += "\",";
        text += std::to_string(k + 1);
        text += ",4";
        text += end;
    }
    return text;
}

void write_field_definition_file(const std::filesystem::path& path, std::span<const std::string> names,
                                 line_ending ending)
{
    write_file_bytes(path, field_definition_text(names, ending));
}

// ---- Price data files ----------------------------------------------------------------

std::vector<unsigned char> price_header_record(std::size_t field_count, std::size_t record_count)
{
    // Four bytes for each field make the header as long as one data record: 28 bytes for seven
    // fields.
    std::vector<unsigned char> header(field_count * 4, 0);
    // With no fields the header is empty and has no room for the count.
    if (header.size() >= 2)
        put_u16(header.data(), static_cast<std::uint16_t>(std::min<std::size_t>(record_count, 0xFFFF)));
    return header;
}

std::vector<unsigned char> price_data_bytes(std::span<const unsigned char> header,
                                            const std::vector<std::vector<float>>& rows)
{
    std::vector<unsigned char> bytes(header.begin(), header.end());
    for (const std::vector<float>& row : rows)
        for (float value : row) {
            const mbf_bytes encoded = ieee_to_mbf_bytes(value);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
    return bytes;
}

void write_price_data_file(const std::filesystem::path& path, std::size_t field_count,
                           const std::vector<std::vector<float>>& rows)
{
    // Only the number of values is compared. All rows are checked before the file is opened, so a
    // mismatch leaves an existing file as it was.
    for (const std::vector<float>& row : rows)
        if (row.size() != field_count)
            throw std::invalid_argument("a price row of " + std::to_string(row.size()) + " values in a file of " +
                                        std::to_string(field_count) + " fields");
    // The extra 1 counts the header: 20 rows store 21, and with seven fields the file has 588
    // bytes. The bytes are complete before the path is opened, so a value without an MBF form also
    // leaves the old file alone.
    write_file_bytes(path, price_data_bytes(price_header_record(field_count, rows.size() + 1), rows));
}

// ---- Dates -----------------------------------------------------------------------------

float date_value(const calendar_date& date)
{
    // The last accepted date, 3577-12-31, gives 16771231, under 2^24 = 16777216; the first day of
    // 3578 would give 16780101. The range is tested before the date is converted, and ok() then
    // rejects days that the month does not have.
    if (date.year < 1900 || date.year > 3577 || !to_chrono(date).ok())
        throw std::invalid_argument("no stored form for the date " + std::to_string(date.year) + "-" +
                                    std::to_string(date.month) + "-" + std::to_string(date.day));
    // Below 2^24, so the float holds it exactly.
    const long value = (date.year - 1900) * 10000L + static_cast<long>(date.month) * 100 + static_cast<long>(date.day);
    return static_cast<float>(value);
}

calendar_date next_trading_day(const calendar_date& date)
{
    const std::chrono::year_month_day ymd = to_chrono(date);
    if (!ymd.ok())
        throw std::invalid_argument("not a date: " + std::to_string(date.year) + "-" + std::to_string(date.month) +
                                    "-" + std::to_string(date.day));
    std::chrono::sys_days day{ymd};
    // Moves at least one day before testing, so a weekday never returns itself: Friday 1999-12-17
    // gives Monday the 20th.
    do
        day += std::chrono::days{1};
    while (is_weekend(day));
    return from_chrono(std::chrono::year_month_day{day});
}

// ---- Whole directories ---------------------------------------------------------------

void check_options(const directory_options& options)
{
    if (options.securities > 255)
        throw std::invalid_argument("at most 255 securities: file numbers are one byte");
    // Called only for its exception. It must come before the next line, which counts days from the
    // date and needs it to be valid.
    date_value(options.first_date);
    const std::chrono::year_month_day last{last_trading_day(first_trading_day(options.first_date), options.records)};
    // With no records there is no row to date, so a first date that moves past the limit does not
    // matter.
    if (options.records > 0 && static_cast<int>(last.year()) > 3577) {
        const auto two_digits = [](unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); };
        const calendar_date& first = options.first_date;
        throw std::invalid_argument(std::to_string(options.records) + " trading days from " +
                                    std::to_string(first.year) + "-" + two_digits(first.month) + "-" +
                                    two_digits(first.day) +
                                    " run past 3577-12-31, the last date a price record's float holds exactly");
    }
}

generated_directory plan_directory(const directory_options& options)
{
    // Must come first: it ensures that the file numbers below fit a byte and that each planned day
    // has a stored form.
    check_options(options);

    const std::chrono::sys_days first_day = first_trading_day(options.first_date);

    generated_directory plan;
    plan.master_file_name = options.upper_case_names ? "MASTER" : "master";
    // The counter is wider than a file number because a one-byte counter would wrap from 255 to 0
    // and never pass a limit of 255.
    for (unsigned n = 1; n <= options.securities; ++n)
        plan.securities.push_back(plan_security(static_cast<std::uint8_t>(n), options, first_day));
    return plan;
}

generated_directory generate_directory(const std::filesystem::path& path, const directory_options& options)
{
    // The whole plan exists before the first file is written, so rejected options leave the
    // directory untouched.
    generated_directory plan = plan_directory(options);

    std::vector<master_record> records;
    for (const generated_security& security : plan.securities) {
        records.push_back(make_master_record(security.file_number, security.issue_name, security.symbol));

        std::string stem = "F";
        stem += std::to_string(security.file_number);
        write_field_definition_file(path / (stem + ".DOP"), standard_field_names(),
                                    options.field_definition_line_ending);

        std::vector<std::vector<float>> rows;
        rows.reserve(security.rows.size());
        // These values must stay in the order of standard_field_names: the writer checks that
        // there are seven, not which is which.
        for (const price_row& row : security.rows)
            rows.push_back({row.date, row.open, row.high, row.low, row.close, row.volume, row.open_interest});
        write_price_data_file(path / (stem + ".DAT"), standard_field_names().size(), rows);
    }
    // Written last, so a failure on a security's files leaves no new master file naming them.
    write_master_file(path / plan.master_file_name, records);
    return plan;
}

// ---- Files ----------------------------------------------------------------------------

void write_file_bytes(const std::filesystem::path& path, std::span<const unsigned char> bytes)
{
    // The cast to string_view picks the other overload, which does the writing; viewing the bytes
    // as char changes none of them.
    write_file_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_file_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing here flushes what is still buffered, so a late failure, such as a full disk, sets
    // the stream's state for the test below. The destructor would close the file without reporting
    // it.
    if (out)
        out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace datadir

// Micro benchmarks of the per-value work of a quote line: its two numbers (0 decimals
// width 6 for the date, 6 decimals width 0 for the close) and the MBF conversion. Inputs
// are what price files hold (trading-day dates as YYMMDD and CYYMMDD, prices with cents)
// and random bit patterns, of which many take the exact path that realistic data never
// takes. A quote number iteration is one line, so its time is the cost per line; an
// MBF iteration is a whole price file, and items_per_second counts its values.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "export/number_format.h"
#include "metastock/mbf_single.h"

namespace {

// Larger than a branch predictor can learn by heart, small enough to stay in L2.
constexpr std::size_t VALUE_COUNT = 1 << 14;
constexpr std::uint64_t SEED = 20240105;

// Dates of the weekdays of `first_year` to `last_year`, as the price files hold them:
// the year less 1900 in front of MMDD, so YYMMDD before 2000 and CYYMMDD after. Floats,
// widened; repeated in order to fill VALUE_COUNT.
std::vector<double> trading_dates(int first_year, int last_year)
{
    constexpr int DAYS_IN_MONTH[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<double> dates;
    int weekday = 0;
    for (int year = first_year; year <= last_year; ++year) {
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        for (int month = 1; month <= 12; ++month) {
            const int days = DAYS_IN_MONTH[month - 1] + (month == 2 && leap ? 1 : 0);
            for (int day = 1; day <= days; ++day, weekday = (weekday + 1) % 7) {
                if (weekday < 5)
                    dates.push_back(static_cast<float>((year - 1900) * 10000 + month * 100 + day));
            }
        }
    }
    for (std::size_t i = 0; dates.size() < VALUE_COUNT; ++i)
        dates.push_back(dates[i]);
    dates.resize(VALUE_COUNT);
    return dates;
}

// The floats nearest to x.yz for 1.00 <= x.yz <= 1000.00, in random order.
std::vector<double> cent_prices()
{
    std::mt19937_64 random(SEED);
    std::uniform_int_distribution<int> cents(100, 100000);
    std::vector<double> prices;
    char text[32];
    for (std::size_t i = 0; i < VALUE_COUNT; ++i) {
        const int c = cents(random);
        std::snprintf(text, sizeof text, "%d.%02d", c / 100, c % 100);
        prices.push_back(std::strtof(text, nullptr)); // correctly rounded to binary32
    }
    return prices;
}

std::vector<double> random_finite_floats()
{
    std::mt19937 random(SEED);
    std::vector<double> values;
    while (values.size() < VALUE_COUNT) {
        const auto bits = static_cast<std::uint32_t>(random());
        if ((bits >> 23 & 0xFF) != 0xFF)
            values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

// Calls `write(out, index)` once per iteration, appending into a buffer the size of the
// writer's, as the writer does, and starting over before it could overflow.
template <typename Write>
void append_loop(benchmark::State& state, Write write)
{
    std::vector<char> buffer(256 * 1024);
    char* const limit = buffer.data() + buffer.size() - QUOTE_LINE_MAX;
    char* out = buffer.data();
    std::size_t index = 0;
    for (auto _ : state) {
        out = write(out, index);
        index = (index + 1) & (VALUE_COUNT - 1);
        if (out > limit) {
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
            out = buffer.data();
        }
    }
    benchmark::DoNotOptimize(out);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void register_quote_numbers(const char* name, const std::vector<double>& dates, const std::vector<double>& closes)
{
    std::vector<float> date_floats(dates.begin(), dates.end());
    std::vector<float> close_floats(closes.begin(), closes.end());
    benchmark::RegisterBenchmark(name, [date_floats, close_floats](benchmark::State& state) {
        append_loop(state, [&](char* out, std::size_t i) {
            return append_quote_numbers(out, date_floats[i], close_floats[i]);
        });
    });
}

// The writer's call: all of a job's lines at once, items_per_second counting lines.
void quote_lines(benchmark::State& state, const std::vector<double>& dates, const std::vector<double>& closes)
{
    std::vector<quote_values> lines;
    for (std::size_t i = 0; i < VALUE_COUNT; ++i)
        lines.push_back({static_cast<float>(dates[i]), static_cast<float>(closes[i])});
    std::vector<char> buffer(VALUE_COUNT * QUOTE_LINE_MAX);
    for (auto _ : state) {
        benchmark::DoNotOptimize(append_quote_lines(buffer.data(), lines.data(), lines.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * VALUE_COUNT));
}

// The exact path on the same prices, for scale: what the quote line path saves.
void format_number_exact(benchmark::State& state, const std::vector<double>& prices)
{
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_number(prices[index], 6, 0));
        index = (index + 1) & (VALUE_COUNT - 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The MBF words of one price file of 25,000 records of seven fields: dates, prices with
// cents and volumes, converted from IEEE by moving the exponent back.
std::vector<unsigned char> mbf_price_file()
{
    constexpr std::size_t RECORDS = 25000;
    constexpr std::size_t FIELDS = 7;
    const std::vector<double> dates = trading_dates(1990, 2039);
    const std::vector<double> prices = cent_prices();
    std::mt19937 random(SEED);
    std::vector<unsigned char> file;
    file.reserve(RECORDS * FIELDS * 4);
    for (std::size_t r = 0; r < RECORDS; ++r) {
        const float values[FIELDS] = {static_cast<float>(dates[r % VALUE_COUNT]),
                                      static_cast<float>(prices[r % VALUE_COUNT]),
                                      static_cast<float>(prices[(r + 1) % VALUE_COUNT]),
                                      static_cast<float>(prices[(r + 2) % VALUE_COUNT]),
                                      static_cast<float>(prices[(r + 3) % VALUE_COUNT]),
                                      static_cast<float>(random() % 5000000),
                                      0.0f};
        for (const float value : values) {
            const auto ieee = std::bit_cast<std::uint32_t>(value);
            const std::uint32_t exponent = ieee >> 23 & 0xFF;
            const std::uint32_t mbf = exponent == 0 ? 0 : (exponent + 2) << 24 | (ieee >> 31) << 23 | (ieee & 0x7FFFFF);
            for (int b = 0; b < 4; ++b)
                file.push_back(static_cast<unsigned char>(mbf >> (8 * b)));
        }
    }
    return file;
}

// Every value of a price file, from the file's bytes into floats of their own; items
// are values.
void mbf_conversion(benchmark::State& state)
{
    const std::vector<unsigned char> source = mbf_price_file();
    std::vector<float> target(source.size() / 4);
    for (auto _ : state) {
        for (std::size_t i = 0; i < target.size(); ++i)
            target[i] = mbf_single_value(source.data() + 4 * i);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<double> yymmdd = trading_dates(1970, 1999);  // 700101 .. 991231
    const std::vector<double> cyymmdd = trading_dates(2000, 2039); // 1000103 .. 1391230
    const std::vector<double> prices = cent_prices();
    const std::vector<double> floats = random_finite_floats();
    std::vector<double> floats_shifted(floats.begin() + 1, floats.end());
    floats_shifted.push_back(floats.front());

    // Dates of 1900 to 1909 have three to five digits and are padded.
    const std::vector<double> early = trading_dates(1900, 1909);
    std::vector<double> negative_prices = prices;
    for (double& price : negative_prices)
        price = -price;

    register_quote_numbers("quote_numbers/YYMMDD+price_cents", yymmdd, prices);
    register_quote_numbers("quote_numbers/CYYMMDD+price_cents", cyymmdd, prices);
    register_quote_numbers("quote_numbers/early_YYMMDD+negative_price_cents", early, negative_prices);
    register_quote_numbers("quote_numbers/random_float+random_float", floats, floats_shifted);
    benchmark::RegisterBenchmark("quote_lines/CYYMMDD+price_cents",
                                 [&](benchmark::State& s) { quote_lines(s, cyymmdd, prices); });
    benchmark::RegisterBenchmark("format_number/P6W0/price_cents",
                                 [&](benchmark::State& s) { format_number_exact(s, prices); });
    benchmark::RegisterBenchmark("mbf_single_value/price_file", mbf_conversion);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

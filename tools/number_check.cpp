// number_check: both paths of the number rule, the quote line path (append_quote_numbers,
// which the export writer uses) and the exact path (format_number), against the slow
// exact reference, for the two fields of a quote line (0 decimals width 6, and 6
// decimals width 0). append_quote_numbers writes both fields: each value is checked in
// either place, beside a usual partner (a date of six or seven digits, a price).
//
//   number_check               every finite binary32 value (2^32 patterns less NaN and inf)
//   number_check --random N    N random finite binary32 values (the CI sample)
//   options: --seed S (random mode, default 20240101),
//            --threads T (checking threads; default one per processor the process may
//            run on, so that taskset or a container's limit is kept)
//
// It also counts the floats below 10^16 whose text step 2 (the 16-digit form) changed,
// that is where the rule's text is not the exact expansion rounded halves up. Prints one
// summary line; the exit status is 1 when any text differed outside the carry latitude.
#include "export/number_format.h"
#include "number_reference.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct field {
    unsigned decimals;
    unsigned width;
};
constexpr field FIELDS[] = {{0, 6}, {6, 0}};

struct counts {
    std::uint64_t values = 0;
    std::uint64_t texts = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t latitude = 0;
    std::uint64_t step_two_changed = 0;
};

class checker {
public:
    void check(float f, counts& local)
    {
        const double value = f;
        const number_reference::decimal_value exact = number_reference::expand(value);
        const bool negative = std::signbit(value) && value != 0;
        ++local.values;
        for (const field& fld : FIELDS) {
            const std::string expected = number_reference::format(exact, negative, fld.decimals, fld.width);
            const std::string exact_path = format_number(value, fld.decimals, fld.width);
            ++local.texts;
            const std::string line = quote_numbers(f, fld);
            const std::string partner =
                fld.decimals == 0 ? std::string(" ") + PARTNER_CLOSE_TEXT : partner_date_text(f) + " ";
            const bool partner_kept =
                line.size() >= partner.size() &&
                line.compare(fld.decimals == 0 ? line.size() - partner.size() : 0, partner.size(), partner) == 0;
            const std::string got = !partner_kept       ? "<partner changed: " + line + ">"
                                    : fld.decimals == 0 ? line.substr(0, line.size() - partner.size())
                                                        : line.substr(partner.size());
            if (got != exact_path) {
                ++local.mismatches;
                report("paths differ", f, fld, got, exact_path);
            }
            if (got != expected) {
                if (number_reference::near_carry_threshold(exact)) {
                    ++local.latitude;
                } else {
                    ++local.mismatches;
                    report("mismatch", f, fld, got, expected);
                }
            }
            // With at most 16 significant digits the value is its own 16-digit form.
            if (exact.digits.size() > 16 && std::fabs(value) < 1e16) {
                const std::string plain = number_reference::format_exact(exact, negative, fld.decimals, fld.width);
                if (plain != expected) {
                    ++local.step_two_changed;
                    report("step 2 changed", f, fld, expected, plain);
                }
            }
        }
    }

private:
    static constexpr float PARTNER_CLOSE = 12.25f;
    static constexpr const char* PARTNER_CLOSE_TEXT = "12.250000";

    // YYMMDD or CYYMMDD by the value's lowest bit, so both kinds meet every value.
    static float partner_date(float f) { return (std::bit_cast<std::uint32_t>(f) & 1) != 0 ? 991215.0f : 1000107.0f; }
    static std::string partner_date_text(float f)
    {
        return (std::bit_cast<std::uint32_t>(f) & 1) != 0 ? "991215" : "1000107";
    }

    // append_quote_numbers with `f` in the field `fld` and the partner in the other.
    static std::string quote_numbers(float f, const field& fld)
    {
        char buffer[2 * BINARY32_TEXT_MAX + 1 + BINARY32_SCRATCH_BYTES];
        char* const end = fld.decimals == 0 ? append_quote_numbers(buffer, f, PARTNER_CLOSE)
                                            : append_quote_numbers(buffer, partner_date(f), f);
        return std::string(buffer, static_cast<std::size_t>(end - buffer));
    }

    void report(const char* what, float f, const field& fld, const std::string& got, const std::string& expected)
    {
        std::lock_guard lock(lock_);
        if (reported_ >= 20)
            return;
        ++reported_;
        (void)std::fprintf(stderr, "%s: bits 0x%08x (%a) decimals %u width %u: \"%s\", expected \"%s\"\n", what,
                           std::bit_cast<std::uint32_t>(f), static_cast<double>(f), fld.decimals, fld.width,
                           got.c_str(), expected.c_str());
    }

    std::mutex lock_;
    int reported_ = 0;
};

void add(counts& total, const counts& part, std::mutex& lock)
{
    std::lock_guard guard(lock);
    total.values += part.values;
    total.texts += part.texts;
    total.mismatches += part.mismatches;
    total.latitude += part.latitude;
    total.step_two_changed += part.step_two_changed;
}

bool finite_pattern(std::uint32_t bits) { return (bits & 0x7f800000u) != 0x7f800000u; }

int usage()
{
    (void)std::fprintf(stderr, "usage: number_check [--random N [--seed S]] [--threads T]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t random_count = 0;
    bool random_mode = false;
    std::uint64_t seed = 20240101;
    unsigned threads = platform::native_system().usable_processors();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        char* rest = nullptr;
        const unsigned long long number = std::strtoull(argv[++i], &rest, 10);
        if (rest == argv[i] || *rest != '\0')
            return usage();
        if (arg == "--random") {
            random_mode = true;
            random_count = number;
        } else if (arg == "--seed") {
            seed = number;
        } else if (arg == "--threads" && number > 0) {
            threads = static_cast<unsigned>(number);
        } else {
            return usage();
        }
    }

    checker check;
    counts total;
    std::mutex total_lock;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    if (random_mode) {
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                std::mt19937_64 random(seed * 0x9e3779b97f4a7c15ULL + t);
                counts local;
                for (std::uint64_t i = t; i < random_count; i += threads) {
                    std::uint32_t bits;
                    do
                        bits = static_cast<std::uint32_t>(random() >> 32);
                    while (!finite_pattern(bits));
                    check.check(std::bit_cast<float>(bits), local);
                }
                add(total, local, total_lock);
            });
        }
    } else {
        // Blocks of 2^20 patterns handed out in turn; progress on stderr every 1/64.
        constexpr std::uint64_t BLOCK = std::uint64_t{1} << 20;
        constexpr std::uint64_t BLOCKS = (std::uint64_t{1} << 32) / BLOCK;
        std::atomic<std::uint64_t> next{0};
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                counts local;
                for (std::uint64_t block; (block = next.fetch_add(1)) < BLOCKS;) {
                    for (std::uint64_t p = block * BLOCK; p < (block + 1) * BLOCK; ++p) {
                        const auto bits = static_cast<std::uint32_t>(p);
                        if (finite_pattern(bits))
                            check.check(std::bit_cast<float>(bits), local);
                    }
                    if ((block + 1) % (BLOCKS / 64) == 0) {
                        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
                        (void)std::fprintf(stderr, "block %" PRIu64 " of %" PRIu64 " started, %.0f s\n", block + 1,
                                           BLOCKS, spent.count());
                    }
                }
                add(total, local, total_lock);
            });
        }
    }
    for (std::thread& thread : pool)
        thread.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    std::printf("number_check %s: %llu floats, %llu texts, %llu mismatches, %llu within the carry latitude, "
                "%llu texts changed by step 2 below 10^16, %u threads, %.1f s\n",
                random_mode ? "random" : "exhaustive", static_cast<unsigned long long>(total.values),
                static_cast<unsigned long long>(total.texts), static_cast<unsigned long long>(total.mismatches),
                static_cast<unsigned long long>(total.latitude),
                static_cast<unsigned long long>(total.step_two_changed), threads, elapsed.count());
    return total.mismatches == 0 ? 0 : 1;
}

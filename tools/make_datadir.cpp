// make_datadir OUTDIR [options]: writes a data directory of made-up securities.
//
// The bundled sample/ is this tool's output; a test regenerates it and compares bytes,
// so change the output only together with the sample.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "datadir_writer.h"

namespace {

constexpr const char USAGE[] = "usage: make_datadir OUTDIR [--securities N] [--records N] [--seed S]\n"
                               "                    [--first-date YYYY-MM-DD] [--upper-case] [--lf]\n"
                               "  --securities N   securities, 0..255 (default 3)\n"
                               "  --records N      trading days per security (default 20); the last must fall\n"
                               "                   by 3577-12-31 (from the default first date, at most 411693)\n"
                               "  --seed S         seed of the prices, 0..2^64-1 (default 1)\n"
                               "  --first-date D   first trading day, moved on to a weekday (default 1999-12-15)\n"
                               "  --upper-case     name the master file MASTER instead of master\n"
                               "  --lf             end field-definition lines with LF instead of CR LF\n";

struct usage_error {
    std::string message;
};

template <typename Number>
Number parse_number(std::string_view option, std::string_view text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty())
        throw usage_error{std::string(option) + ": not a number in range: '" + std::string(text) + "'"};
    return value;
}

datadir::calendar_date parse_date(std::string_view text)
{
    // YYYY-MM-DD exactly; validity is checked by the generator.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        throw usage_error{"--first-date: expected YYYY-MM-DD, got '" + std::string(text) + "'"};
    return {parse_number<int>("--first-date", text.substr(0, 4)),
            parse_number<unsigned>("--first-date", text.substr(5, 2)),
            parse_number<unsigned>("--first-date", text.substr(8, 2))};
}

struct command_line {
    std::filesystem::path output_directory;
    datadir::directory_options options;
    bool help = false;
};

command_line parse_command_line(int argc, char** argv)
{
    command_line parsed;
    bool have_directory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw usage_error{std::string(argument) + " needs a value"};
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
        } else if (argument == "--securities") {
            parsed.options.securities = parse_number<unsigned>(argument, value());
            if (parsed.options.securities > 255)
                throw usage_error{"--securities: at most 255"};
        } else if (argument == "--records") {
            parsed.options.records = parse_number<std::size_t>(argument, value());
        } else if (argument == "--seed") {
            parsed.options.seed = parse_number<std::uint64_t>(argument, value());
        } else if (argument == "--first-date") {
            parsed.options.first_date = parse_date(value());
        } else if (argument == "--upper-case") {
            parsed.options.upper_case_names = true;
        } else if (argument == "--lf") {
            parsed.options.field_definition_line_ending = datadir::line_ending::lf;
        } else if (argument.starts_with("-") && argument != "-") {
            throw usage_error{"unknown option " + std::string(argument)};
        } else if (have_directory) {
            throw usage_error{"more than one output directory"};
        } else {
            parsed.output_directory = std::filesystem::path(std::string(argument));
            have_directory = true;
        }
    }
    if (!have_directory && !parsed.help)
        throw usage_error{"no output directory"};
    return parsed;
}

// Writes the directory so that a failure leaves nothing behind. A directory that did not
// exist is made, with any parents it lacks, and removed again on failure; into one that
// exists the files are written in a fresh subdirectory first and renamed into place only
// once all are written, so a failed write (a full disk) leaves its files as they were.
void write_directory(const std::filesystem::path& output, const datadir::directory_options& options)
{
    namespace fs = std::filesystem;
    fs::path outermost_made; // the first of `output` and its parents that is missing
    for (fs::path p = output; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        outermost_made = p;
        if (p == p.parent_path())
            break;
    }
    if (!outermost_made.empty()) {
        fs::create_directories(output);
        try {
            datadir::generate_directory(output, options);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(outermost_made, ignored);
            throw;
        }
        return;
    }
    if (!fs::is_directory(output))
        throw std::runtime_error("'" + output.string() + "' is not a directory");
    const fs::path staging = output / ".make_datadir-partial";
    if (!fs::create_directory(staging))
        throw std::runtime_error("'" + staging.string() + "' exists, perhaps from an interrupted run: remove it first");
    try {
        datadir::generate_directory(staging, options);
        for (const fs::directory_entry& entry : fs::directory_iterator(staging))
            fs::rename(entry.path(), output / entry.path().filename());
        fs::remove(staging);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A write past a file-size limit then fails with EFBIG, as on a full disk, and the
    // failure is cleaned up like any other instead of the signal ending the run midway.
    (void)std::signal(SIGXFSZ, SIG_IGN); // fails only for a signal that cannot be ignored
#endif
    try {
        const command_line parsed = parse_command_line(argc, argv);
        if (parsed.help)
            return std::fputs(USAGE, stdout) != EOF && std::fflush(stdout) == 0 ? 0 : 1;
        // Nothing is created for options that cannot give a directory.
        datadir::check_options(parsed.options);
        write_directory(parsed.output_directory, parsed.options);
        return 0;
    } catch (const usage_error& error) {
        (void)std::fprintf(stderr, "make_datadir: %s\n%s", error.message.c_str(), USAGE);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "make_datadir: %s\n", error.what());
    }
    return 1;
}

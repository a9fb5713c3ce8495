// The fault loop in process: over a few small data directories, one run of
// run_conversion through the failing system (tests/support/failing_system.h) counts
// the run's calls to the system by class, then one run per counted call of each class
// and each kind of failure it can meet makes exactly that call fail, and what the run
// gave is held against the run without faults (tests/support/fault_checks.h), which a
// second run without faults, on other threads and with the page cache turned, must
// give alike. Each run finds an earlier export.
//
// A plain program, without GoogleTest, so that every build has it, the Windows one
// run under wine included: usage `seam_fault_loop SAMPLE_DIRECTORY [--small]`, where
// --small makes the large directory smaller (for emulators: their runs are many times
// slower). It prints a line per directory, and where anything was wrong the first 20
// problems; it exits with 1 then.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "datadir_writer.h"
#include "export/export_writer.h"
#include "metastock/price_data.h"
#include "platform/system.h"
#include "run/run_driver.h"
#include "support/failing_system.h"
#include "support/fault_checks.h"

namespace {

namespace fs = std::filesystem;
using test_support::call_class;
using test_support::clean_run;
using test_support::failing_system;
using test_support::fault;
using test_support::fault_kind;
using test_support::run_outcome;

// Longer than the exports of the small directories: one that is not emptied before it
// is written keeps lines of its own.
std::string earlier_export()
{
    std::string text;
    for (int line = 0; line < 4096; ++line)
        text += "earlier export\r\n";
    return text;
}

const std::string EARLIER_EXPORT = earlier_export();

// ---- Directories -------------------------------------------------------------------

void write_bytes(const fs::path& path, std::span<const unsigned char> bytes) { datadir::write_file_bytes(path, bytes); }

std::string mbf(float value)
{
    const datadir::mbf_bytes bytes = datadir::ieee_to_mbf_bytes(value);
    return {bytes.begin(), bytes.end()};
}

struct loop_directory {
    const char* name;
    // Writes the directory's files into the given (empty) directory.
    std::function<void(const fs::path& data, const fs::path& sample, bool small)> prepare;
    // What usable_processors tells, so that the run starts the same threads on every
    // machine: 1 gives the export writer one worker, 4 three and the read-ahead hints a
    // thread of their own.
    unsigned processors;
    // Whether every price file is taken to be in the page cache already (none is named
    // for reading ahead then) or none is (each is).
    failing_system::page_cache page_cache;
};

void bundled_sample(const fs::path& data, const fs::path& sample, bool)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(sample))
        fs::copy_file(entry.path(), data / entry.path().filename());
}

// DATE and CLOSE first, five fields after them: a field list cut after CLOSE sizes the
// records wrongly, and only a reported read failure tells it.
void date_and_close_first(const fs::path& data, const fs::path&, bool)
{
    const std::vector<std::string> names = {"DATE", "CLOSE", "OPEN", "HIGH", "LOW", "VOLUME", "OPENINT"};
    std::vector<datadir::master_record> records;
    for (unsigned n = 1; n <= 2; ++n) {
        const std::string number = std::to_string(n);
        datadir::write_field_definition_file(data / ("F" + number + ".DOP"), names, datadir::line_ending::crlf);
        constexpr int DAYS = 30;
        std::vector<std::vector<float>> rows;
        rows.reserve(DAYS);
        for (int day = 0; day < DAYS; ++day)
            rows.push_back({static_cast<float>(1000103 + day), 10.5f * static_cast<float>(n) + static_cast<float>(day),
                            11, 9, 10, 1000, 0});
        write_bytes(data / ("F" + number + ".DAT"),
                    datadir::price_data_bytes(datadir::price_header_record(7, rows.size() + 1), rows));
        records.push_back(datadir::make_master_record(static_cast<std::uint8_t>(n), "FIRST " + number, "F"));
    }
    datadir::write_master_file(data / "master", records);
}

// MASTER, f1.dat, f2.dop: every open of these goes through the letter-case fallback.
void upper_case_names(const fs::path& data, const fs::path&, bool)
{
    datadir::directory_options options;
    options.securities = 3;
    options.records = 10;
    options.seed = 17;
    options.upper_case_names = true;
    datadir::generate_directory(data, options);
    fs::rename(data / "F1.DAT", data / "f1.dat");
    fs::rename(data / "F2.DOP", data / "f2.dop");
}

// Price files of eleven read blocks (128 KiB each) and an export of seven of the
// writer's jobs (16,384 lines each): more than it keeps in flight, so a refused write is
// learned in the middle of the run as well as at the close. Small, eight blocks and five
// jobs: still one more than it keeps in flight.
void several_blocks(const fs::path& data, const fs::path&, bool small)
{
    datadir::directory_options options;
    options.securities = 2;
    options.records = small ? 35000 : 50000;
    options.seed = 23;
    datadir::generate_directory(data, options);
}

// Records one value longer than a job of the writer takes, read a piece at a time:
// DATE in the first piece, CLOSE in the last, and a final record that ends between
// them. A read that fails inside a record must give no line of it.
void records_longer_than_a_job(const fs::path& data, const fs::path&, bool)
{
    const std::size_t field_count = export_writer::RECORD_BYTES_MAX / PRICE_VALUE_BYTES + 1;
    std::vector<std::string> names = {"DATE"};
    for (std::size_t k = 2; k < field_count; ++k) {
        std::string field = "F";
        field += std::to_string(k);
        names.push_back(std::move(field));
    }
    names.push_back("CLOSE");
    datadir::write_field_definition_file(data / "F1.DOP", names, datadir::line_ending::crlf);
    std::vector<std::vector<float>> rows;
    for (int day = 0; day < 2; ++day) {
        std::vector<float> row(field_count, 7.0f);
        row.front() = static_cast<float>(1000103 + day);
        row.back() = 10.5f + static_cast<float>(day);
        rows.push_back(std::move(row));
    }
    const std::vector<unsigned char> records =
        datadir::price_data_bytes(datadir::price_header_record(field_count, 3), rows);
    std::string prices(records.begin(), records.end());
    prices += mbf(1000105.0f) + mbf(7.0f);
    datadir::write_file_bytes(data / "F1.DAT", prices);
    datadir::write_master_file(data / "master", std::vector{datadir::make_master_record(1, "WIDE", "W")});
}

using cache = failing_system::page_cache;

const loop_directory LOOP_DIRECTORIES[] = {
    {"bundled_sample", bundled_sample, 1, cache::cold},
    {"date_and_close_first", date_and_close_first, 4, cache::cold},
    {"upper_case_names", upper_case_names, 2, cache::warm},
    {"several_blocks", several_blocks, 4, cache::cold},
    {"records_longer_than_a_job", records_longer_than_a_job, 1, cache::warm},
};

// ---- A run -----------------------------------------------------------------------

std::optional<std::string> read_whole(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr)
        return std::nullopt;
    std::string bytes;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// One run in the working directory, which holds an earlier export.
run_outcome run_once(const loop_directory& d, const std::string& directory, const fault& planned)
{
    datadir::write_file_bytes(EXPORT_FILE_NAME, EARLIER_EXPORT);
    failing_system system(platform::native_system(), planned);
    system.tell_processors(d.processors);
    system.tell_page_cache(d.page_cache);
    run_outcome r;
    r.status = run_conversion(directory.c_str(), system);
    r.output = system.standard_output();
    r.error = system.standard_error();
    r.exported = read_whole(EXPORT_FILE_NAME);
    r.report = system.report();
    return r;
}

// ---- The loop --------------------------------------------------------------------

// The console's lines, each on a line of its own, indented.
std::string quoted_lines(std::string_view text)
{
    std::string shown;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
        shown += "\n    " + std::string(text.substr(0, end));
    return shown;
}

// The loop over one directory, run in `work`; its problems are added to `problems`.
void loop_over(const loop_directory& d, const fs::path& root, const fs::path& sample, bool small,
               std::vector<std::string>& problems)
{
    const auto started = std::chrono::steady_clock::now();
    const fs::path data = root / d.name;
    fs::create_directories(data);
    d.prepare(data, sample, small);
    fs::current_path(root / "work");
    const std::string directory = std::string("../") + d.name;

    const run_outcome counting = run_once(d, directory, test_support::NO_FAULT);
    const std::string prefix = std::string(d.name) + ": ";
    if (counting.status != 0 || !counting.error.empty() || !counting.exported || !counting.report.misuse.empty() ||
        counting.exported->find("earlier export") != std::string::npos) {
        problems.push_back(prefix + "the run without faults gave status " + std::to_string(counting.status) +
                           ", standard error \"" + counting.error + "\", " + counting.report.misuse +
                           (counting.exported ? "" : " no export") +
                           (counting.exported && counting.exported->find("earlier export") != std::string::npos
                                ? " an export holding lines of the earlier one"
                                : "") +
                           quoted_lines(counting.output));
        return;
    }
    const clean_run clean{directory, 0, counting.output, counting.exported, EARLIER_EXPORT};
    // The threads and the files read ahead change nothing the run gives.
    loop_directory other = d;
    other.processors = d.processors == 1 ? 4 : 1;
    other.page_cache = d.page_cache == cache::cold ? cache::warm : cache::cold;
    if (const run_outcome alike = run_once(other, directory, test_support::NO_FAULT);
        alike.status != 0 || alike.output != clean.output || alike.exported != clean.exported)
        problems.push_back(prefix + "the run without faults differs with " + std::to_string(other.processors) +
                           " processors and the page cache turned, status " + std::to_string(alike.status) +
                           quoted_lines(alike.output));

    unsigned long cases = 0;
    unsigned long on_the_export = 0;
    for (const fault_kind& kind : test_support::fault_kinds()) {
        const unsigned long count = counting.report.count(kind.what);
        for (unsigned long k = 1; k <= count; ++k) {
            const run_outcome r = run_once(d, directory, kind.at(k));
            ++cases;
            if (test_support::failed_on_the_export(r, kind))
                ++on_the_export;
            // NOLINTBEGIN(performance-inefficient-string-concatenation): once for each problem found
            for (const std::string& problem : test_support::problems_of(r, kind, clean))
                problems.push_back(prefix + test_support::describe(kind) + " #" + std::to_string(k) + " (" +
                                   r.report.failed_name + "): " + problem + "; status " + std::to_string(r.status) +
                                   ", console:" + quoted_lines(r.output));
            // NOLINTEND(performance-inefficient-string-concatenation)
        }
    }
    if (on_the_export == 0)
        problems.push_back(prefix + "no fault met the export's own write or close, so none was checked for its line");

    std::string counts;
    unsigned long calls = 0;
    for (std::size_t c = 0; c < test_support::CALL_CLASS_COUNT; ++c) {
        const unsigned long count = counting.report.counts[c];
        calls += count;
        if (count > 0) {
            counts += ' ';
            counts += test_support::name_of(static_cast<call_class>(c));
            counts += '=';
            counts += std::to_string(count);
        }
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ seam fault loop ] " << d.name << " (" << d.processors << " processors, "
              << (d.page_cache == cache::cold ? "cold" : "warm") << "): " << calls << " calls:" << counts << "; "
              << cases << " cases, " << took.count() << " ms" << std::endl;
}

// A fresh directory under the system's temporary one, removed with everything in it.
class scratch_directory {
public:
    scratch_directory()
    {
        std::random_device device;
        std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("msexport-seam-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                path_ = fs::absolute(candidate);
        }
        if (path_.empty())
            throw std::runtime_error("cannot create a directory under " + fs::temp_directory_path().string());
    }
    ~scratch_directory()
    {
        std::error_code ignored;
        fs::current_path(path_.parent_path(), ignored);
        fs::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--small")) {
        std::cerr << "usage: seam_fault_loop SAMPLE_DIRECTORY [--small]\n";
        return 2;
    }
    const fs::path sample = fs::absolute(argv[1]);
    const bool small = argc == 3;
    std::vector<std::string> problems;
    try {
        const scratch_directory root;
        fs::create_directories(root.path() / "work");
        for (const loop_directory& d : LOOP_DIRECTORIES)
            loop_over(d, root.path(), sample, small, problems);
    } catch (const std::exception& e) {
        std::cerr << "seam_fault_loop: " << e.what() << "\n";
        return 2;
    }
    if (problems.empty())
        return 0;
    std::cout << problems.size() << " problems";
    if (problems.size() > 20)
        std::cout << ", the first 20";
    std::cout << ":\n";
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i)
        std::cout << "  " << problems[i] << "\n";
    return 1;
}

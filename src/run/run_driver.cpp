#include "run/run_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "export/export_writer.h"
#include "metastock/field_definitions.h"
#include "metastock/master_file.h"
#include "metastock/master_records.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "run/data_paths.h"
#include "run/messages.h"
#include "run/price_export.h"
#include "run/read_ahead_schedule.h"
#include "run/run_files.h"
#include "run/stream_bytes.h"

namespace {

constexpr int SUCCESS_EXIT_STATUS = 0;

// Room for what the walk allocates as it goes, held back from the export writer.
constexpr std::size_t WALK_ROOM_BYTES = 256 * 1024;

// The block each security's field list is read through, and then its price records
// where they are longer than the writer takes.
constexpr std::size_t FIELD_LIST_BLOCK_BYTES = 64 * 1024;

// The stack the whole run takes below run_conversion(), at most. Measured by painting
// the stack below it, over the end-to-end tests and over the fault loop's directories
// with each allocation failed in turn: under 4.6 KiB on x86-64 without a failure (the
// check, the walk, a console line, the C library's calls under them, its symbols bound
// on their first call with the AVX-512 registers saved), 5.9 KiB where a failed
// allocation unwinds the walk; under qemu 5.9 KiB on s390x and 8.6 KiB on aarch64,
// whose unwinder takes the most. Nearly twice the deepest, for paths no test takes.
constexpr std::size_t RUN_STACK_BYTES = 16 * 1024;

// Where the run's lines go (nowhere where stream is nullptr), and whether one of them
// could not be written: the user must then not take status 0 for a run without loss.
struct console_lines {
    std::FILE* stream;
    bool lost_a_line = false;
};

void print_line(console_lines& console, std::string_view text, std::string_view argument = {})
{
    if (console.stream == nullptr)
        return;
    // One write a line where it fits, so that a console shared with others gets it whole.
    char line[512];
    bool written;
    if (text.size() + argument.size() < sizeof line) {
        std::memcpy(line, text.data(), text.size());
        if (!argument.empty())
            std::memcpy(line + text.size(), argument.data(), argument.size());
        line[text.size() + argument.size()] = '\n';
        written = platform::write_console(console.stream, {line, text.size() + argument.size() + 1});
    } else {
        written = platform::write_console(console.stream, text) && platform::write_console(console.stream, argument) &&
                  platform::write_console(console.stream, "\n");
    }
    if (!written)
        console.lost_a_line = true;
}

// An input file of the run, closed however the run leaves it (a path that cannot be
// allocated throws std::bad_alloc past it).
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using input_file = std::unique_ptr<std::FILE, file_closer>;

// Whether the walk through the master file goes on after a security.
enum class walk { go_on, stop };

// The export file of the run.
struct export_target {
    std::FILE* file = nullptr;
    std::optional<platform::file_identity> identity; // where it is a regular file
};

// The run's data directory: its path as given, and the names read from it where a
// file's letter case differs from the one built (the directory is listed once a run).
struct data_directory {
    std::string path;
    platform::directory_names names;
};

// "Cannot open <path>": the security loses its quote lines and the walk goes on. Only
// a file that is not there or may not be read keeps the status: with no descriptor or
// memory left the run is at fault, with the file held by another program the moment
// is, and a file the system failed to open was there; either way data is lost that
// could have been read.
void report_cannot_open(console_lines& console, const std::string& path, platform::open_failure failure, int& status)
{
    print_line(console, message::CANNOT_OPEN, path);
    if (failure != platform::open_failure::unavailable)
        status = FATAL_EXIT_STATUS;
}

enum class layout_outcome { found, cannot_open, cannot_read, no_date_and_close };

// The security's field layout, from the field-definition file at `path`, read
// through `block` (the run's, obtained before the export); `failure`
// tells why it could not be opened. A file the run writes is never read as one.
layout_outcome layout_of_security(const std::string& path, data_directory& data, const run_files& files,
                                  std::span<unsigned char> block, field_layout& layout,
                                  platform::open_failure& failure)
{
    const input_file file(platform::open_data_file(path, platform::buffering::none, data.names, failure));
    if (!file)
        return layout_outcome::cannot_open;
    if (files.is_written(file.get()))
        return layout_outcome::cannot_read;
    stream_bytes bytes(file.get());
    switch (read_field_layout(bytes, block, layout)) {
    case field_layout_status::found:
        return layout_outcome::found;
    case field_layout_status::read_error:
        return layout_outcome::cannot_read;
    case field_layout_status::no_date_and_close:
        break;
    }
    return layout_outcome::no_date_and_close;
}

// One security after its heading lines: its price data file, its field definitions and
// its quote lines. Sets `status` to FATAL_EXIT_STATUS where data was lost; a refused
// write only stops the walk, and the run's end reports it.
walk export_security(data_directory& data, const master_entry& entry, const run_files& files, export_writer& out,
                     std::span<unsigned char> block, console_lines& console, int& status)
{
    const std::string price_data_path = price_data_path_of(data.path, entry.file_number);
    platform::open_failure failure;
    const input_file price_data(
        platform::open_data_file(price_data_path, platform::buffering::none, data.names, failure));
    if (!price_data) {
        report_cannot_open(console, price_data_path, failure, status);
        return walk::go_on;
    }
    // The run's own lines, read back as prices, would be no data of this security.
    if (files.is_written(price_data.get())) {
        print_line(console, message::CANNOT_READ, price_data_path);
        status = FATAL_EXIT_STATUS;
        return walk::go_on;
    }
    const std::string field_definition_path = field_definition_path_of(price_data_path);
    field_layout layout;
    switch (layout_of_security(field_definition_path, data, files, block, layout, failure)) {
    case layout_outcome::found:
        break;
    case layout_outcome::cannot_open:
        report_cannot_open(console, field_definition_path, failure, status);
        return walk::go_on;
    case layout_outcome::cannot_read:
        // Records sized by the fields read before a failure would all be wrong; the
        // run's own lines are no field list of this security.
        print_line(console, message::CANNOT_READ, field_definition_path);
        status = FATAL_EXIT_STATUS;
        return walk::go_on;
    case layout_outcome::no_date_and_close:
        print_line(console, message::NO_DATE_AND_CLOSE);
        status = FATAL_EXIT_STATUS;
        return walk::stop;
    }
    stream_bytes price_bytes(price_data.get());
    switch (export_price_data(price_bytes, layout, block, out)) {
    case price_data_result::complete:
        return walk::go_on;
    case price_data_result::read_error:
        print_line(console, message::CANNOT_READ, price_data_path);
        status = FATAL_EXIT_STATUS;
        return walk::go_on;
    case price_data_result::records_too_large:
        print_line(console, message::NOT_ENOUGH_MEMORY_FOR_RECORDS, price_data_path);
        status = FATAL_EXIT_STATUS;
        return walk::stop;
    case price_data_result::write_error:
        return walk::stop;
    }
    return walk::stop;
}

// Walks the master records from record 1, in order, until the file ends, a read fails,
// a write is refused or a security's step is fatal. Returns the run's status so far.
int walk_master(master_records& records, const run_files& files, const std::string& master_path,
                data_directory& data, export_writer& out, std::span<unsigned char> block, console_lines& console)
{
    int status = SUCCESS_EXIT_STATUS;
    unsigned char record_image[MASTER_RECORD_SIZE];
    master_entry entry;
    read_ahead_schedule ahead(files.regular_price_files());
    for (;;) {
        const master_read_result read = records.next(record_image, entry);
        if (read == master_read_result::end)
            return status;
        if (read == master_read_result::error) {
            print_line(console, message::CANNOT_READ, master_path);
            return FATAL_EXIT_STATUS;
        }
        out.write_security_lines(entry.issue_name, entry.symbol);
        if (out.failed())
            return status;
        print_line(console, message::PROCESSING, entry.issue_name);
        ahead.after_taken(records, data.path, data.names);
        if (export_security(data, entry, files, out, block, console, status) == walk::stop)
            return status;
    }
}

// Whether the export file just opened may be emptied: never where it is a file the run
// reads or where the program's own output goes (through a link, or a shell's
// redirection), nor while another run writes it. A device or a pipe may be shared,
// unless the run reads it. `created`: no file had the name before the open.
bool may_empty(export_target& target, const run_files& files, bool created)
{
    std::optional<platform::file_identity> identity = platform::identity_of(target.file);
    // A file the open made is empty and as new as an input written a moment ago, which
    // may agree with it in size and times; it can be no other name of one.
    if (identity && created)
        identity->times_told = false;
    if (!identity || files.is_read_or_printed_to(*identity))
        return false;
    if (!identity->regular_file)
        return true;
    // Where the file system keeps no locks, the run goes on unguarded rather than not at all.
    if (platform::lock_export_file(target.file) == platform::lock_result::taken)
        return false;
    target.identity = identity;
    return true;
}

// "tickdump.exp" in the working directory, emptied. Where it must not be emptied or
// cannot be opened, or it is a link that would create a file the run reads (or may:
// one whose target the system does not show), every file is left as it was and
// `file` stays nullptr.
export_target create_export_file(const run_files& files, const std::string& data_directory)
{
    export_target target;
    if (const std::optional<std::string> created = platform::dangling_link_target(EXPORT_FILE_NAME);
        created && (created->empty() || run_files::would_be_read(*created, data_directory)))
        return target;
    // Looked at before the open, which waits for a reader where the export is a named
    // pipe: one the run reads would never get one.
    const std::optional<platform::file_identity> named = platform::identity_of_named_file(EXPORT_FILE_NAME);
    if (named && files.is_read_or_printed_to(*named))
        return target;
    target.file = platform::open_export_file(EXPORT_FILE_NAME);
    if (target.file == nullptr)
        return target;
    if (!may_empty(target, files, !named) || !platform::truncate_export_file(target.file)) {
        std::fclose(target.file); // releases the lock, if taken
        return {};
    }
    return target;
}

// The writer's workers on `processors`: one for each processor beyond the caller's, as
// many as the writer takes, and one where there is no other processor, so that the
// caller reads while the worker writes.
unsigned writer_workers_for(unsigned processors)
{
    return std::clamp(processors - 1, 1u, export_writer::WORKERS_MAX);
}

// The read-ahead hints get a thread of their own from so many processors on: cold, with
// two it took the processor the caller and the worker share (107 against 86-97 ms), with
// three it measured alike, with four and six it paid (65 against 83, 63 against 106 ms).
constexpr unsigned READ_AHEAD_THREAD_PROCESSORS = 4;

// Before the export is touched: the master's records read for the walk (`records`,
// from `master_bytes`, the bytes of `master`), every input known and the console
// chosen. False where the run must not go on (its line printed).
bool check_run_files(run_files& files, master_records& records, std::FILE* master, byte_source& master_bytes,
                     const std::string& master_path, data_directory& data, console_lines& console)
{
    run_files::check_result checked = files.check_master(master);
    if (master != nullptr && checked == run_files::check_result::passed)
        checked = records.read(master_bytes)
                      ? files.check_security_files(records.named_file_numbers(), data.path, data.names)
                      : run_files::check_result::out_of_memory;
    console.stream = files.choose_console();
    if (master == nullptr) {
        print_line(console, message::CANNOT_OPEN_MASTER, master_path);
        return false;
    }
    switch (checked) {
    case run_files::check_result::passed:
        if (!records.unreadable())
            return true;
        // Nothing to convert: the export stays as it was.
        [[fallthrough]];
    case run_files::check_result::console_is_master:
        print_line(console, message::CANNOT_READ, master_path);
        break;
    case run_files::check_result::out_of_memory:
        print_line(console, message::NOT_ENOUGH_MEMORY);
        break;
    case run_files::check_result::lacks_resources:
        print_line(console, message::CANNOT_OPEN, files.unresolved_path());
        break;
    }
    return false;
}

// The descriptors the walk holds at once beyond those open at the check (the standard
// streams, the data directory, the master): the export's, and a security's F<n>.DAT
// with its F<n>.DOP.
constexpr unsigned WALK_DESCRIPTORS = 3;

// Before the export is touched: whether the walk can have WALK_DESCRIPTORS (the
// export's alone for a master without records). False where it cannot, its line
// printed: the one the walk would print at the first open that finds none left, with
// status 9, so that no descriptor limit is met after the export was emptied.
bool has_descriptors_for_walk(const master_records& records, const data_directory& data, console_lines& console)
{
    const unsigned needed = records.kept() == 0 ? 1 : WALK_DESCRIPTORS;
    const unsigned spare = platform::spare_descriptors(needed);
    if (spare == needed)
        return true;
    if (spare == 0) {
        print_line(console, message::CANNOT_CREATE_EXPORT);
        return false;
    }
    const std::string price_data_path = price_data_path_of(data.path, records.file_number(0));
    print_line(console, message::CANNOT_OPEN, spare == 1 ? price_data_path : field_definition_path_of(price_data_path));
    return false;
}

// The run, with every file closed as it returns or throws.
int convert(const char* data_directory_argument, run_files& files, console_lines& console)
{
    // Every need of the export first, obtained without a throw: a run without them
    // leaves an earlier export as it was. Where memory is too short for them, the C++
    // runtime may also lack the reserve it throws std::bad_alloc from, and a throw would
    // end the process: so the strings of paths, which throw, come after them. The price
    // records are read straight into the writer's memory; the field lists, and records
    // longer than the writer takes, through a block of the run's, obtained first; the
    // identities of the run's inputs are kept in room `files` obtained as it was made.
    // The walk's own small needs (paths, streams) come later from the heap: room for
    // them is held back while the writer takes what it can, so that it never takes the
    // last of it.
    const platform::obtained_array<unsigned char> block = platform::obtain_array<unsigned char>(FIELD_LIST_BLOCK_BYTES);
    std::optional<export_writer> out;
    platform::obtained_array<unsigned char> walk_room = platform::obtain_array<unsigned char>(WALK_ROOM_BYTES);
    std::optional<platform::read_ahead_thread> hints;
    if (files.has_room() && block && walk_room) {
        const unsigned processors = platform::usable_processors();
        out.emplace(writer_workers_for(processors));
        // Its stack from what the writer left, never from the walk's room.
        if (processors >= READ_AHEAD_THREAD_PROCESSORS)
            hints.emplace();
    }
    walk_room.reset();
    if (!out || !out->has_buffer()) {
        print_line(console, message::NOT_ENOUGH_MEMORY);
        return FATAL_EXIT_STATUS;
    }
    // Without an argument the directory is what a C library prints for a null string.
    data_directory data{data_directory_argument ? data_directory_argument : "(null)", {}};
    const std::string master_path = master_path_of(data.path);
    platform::open_failure failure; // whatever the reason, the run cannot go on
    const input_file master(platform::open_data_file(master_path, platform::buffering::stream, data.names, failure));
    stream_bytes master_bytes(master.get()); // read on by the walk past the kept records
    master_records records;
    if (!check_run_files(files, records, master.get(), master_bytes, master_path, data, console) ||
        !has_descriptors_for_walk(records, data, console))
        return FATAL_EXIT_STATUS;
    const export_target export_file = create_export_file(files, data.path);
    if (export_file.file == nullptr) {
        print_line(console, message::CANNOT_CREATE_EXPORT);
        return FATAL_EXIT_STATUS;
    }
    files.set_export(export_file.identity);
    out->start(export_file.file, export_file.identity.has_value());
    int status;
    try {
        status = walk_master(records, files, master_path, data, *out, {block.get(), FIELD_LIST_BLOCK_BYTES}, console);
    } catch (const std::bad_alloc&) {
        // A path that cannot be allocated ends the walk; the lines written before it
        // stay, written out at the close.
        print_line(console, message::NOT_ENOUGH_MEMORY);
        status = FATAL_EXIT_STATUS;
    }
    // The one place a refused write is reported: the walk stops at it, and the close
    // tells whether any write, or the close itself, failed.
    if (!out->close()) {
        print_line(console, message::CANNOT_WRITE_EXPORT);
        status = FATAL_EXIT_STATUS;
    }
    return status;
}

} // namespace

int run_conversion(const char* data_directory_argument, std::FILE* console_stream)
{
    console_lines console{console_stream};
    int status = FATAL_EXIT_STATUS;
    // The stack the whole run needs, had before anything else: a limit met later would
    // end the process, perhaps with the export half written. The frames above this
    // one hold nothing large.
    if (!platform::reserve_stack(RUN_STACK_BYTES)) {
        print_line(console, message::NOT_ENOUGH_MEMORY);
    } else {
        run_files files(console_stream);
        try {
            status = convert(data_directory_argument, files, console);
        } catch (const std::bad_alloc&) {
            // Every other allocation of the run is checked where it is made; only the
            // strings of paths throw, here before the export is touched, and the master
            // is closed by now.
            print_line(console, message::NOT_ENOUGH_MEMORY);
        }
    }
    if (console.stream != nullptr)
        std::fflush(console.stream);
    return console.lost_a_line ? FATAL_EXIT_STATUS : status;
}

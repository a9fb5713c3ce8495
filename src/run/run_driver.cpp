#include "run/run_driver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "export/export_writer.h"
#include "metastock/field_definitions.h"
#include "metastock/master_file.h"
#include "metastock/master_records.h"
#include "platform/data_directory.h"
#include "platform/memory.h"
#include "platform/system.h"
#include "run/data_paths.h"
#include "run/input_file.h"
#include "run/messages.h"
#include "run/price_export.h"
#include "run/read_ahead_hints.h"
#include "run/read_ahead_schedule.h"
#include "run/run_files.h"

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

// Where the run's lines go (nowhere where stream is nullopt), and whether one of them
// could not be written: the user must then not take status 0 for a run without loss.
struct console_lines {
    platform::system& system;
    std::optional<platform::standard_stream> stream = platform::standard_stream::output;
    bool lost_a_line = false;
};

// A line is lost where its write failed for any reason but a reader that is gone (a
// closed pipe: `| head` that has read its fill).
bool write_text(console_lines& console, std::string_view text)
{
    const platform::status written = console.system.write_standard(*console.stream, text);
    return written.ok() || written.kind == platform::outcome::end;
}

void print_line(console_lines& console, std::string_view text, std::string_view argument = {})
{
    if (!console.stream)
        return;
    // One write a line where it fits, so that a console shared with others gets it whole.
    char line[512];
    bool written;
    if (text.size() + argument.size() < sizeof line) {
        std::memcpy(line, text.data(), text.size());
        if (!argument.empty())
            std::memcpy(line + text.size(), argument.data(), argument.size());
        line[text.size() + argument.size()] = '\n';
        written = write_text(console, {line, text.size() + argument.size() + 1});
    } else {
        written = write_text(console, text) && write_text(console, argument) && write_text(console, "\n");
    }
    if (!written)
        console.lost_a_line = true;
}

// ---- what the run meets, and what each does to it ---------------------------------

enum class event : unsigned char {
    master_not_opened,
    master_not_read,
    not_enough_memory,
    export_not_created,
    export_not_written,
    file_not_opened,   // a security's file
    file_not_read,     // a security's file, or one the run writes in its place
    no_date_and_close, // a security's field list
    records_too_large, // a security's price records, beyond what memory can address
};

enum class walk { go_on, stop };

// The one table of the run's findings: the line each prints (followed by a path where
// the line ends in a space) and whether the walk goes on after it. Every finding makes
// the status 9 but one: a security's file that could not be opened because it is not
// there or may not be read, whose data was never readable. With no descriptor or
// memory left the run is at fault, with the file held by another program the moment
// is, and a file the system failed to open was there; either way data is lost that
// could have been read. Before the walk every finding ends the run, the export as it
// was.
struct event_rule {
    event what;
    std::string_view line;
    walk after;
};

constexpr event_rule EVENT_RULES[] = {
    {event::master_not_opened, message::CANNOT_OPEN_MASTER, walk::stop},
    {event::master_not_read, message::CANNOT_READ, walk::stop},
    {event::not_enough_memory, message::NOT_ENOUGH_MEMORY, walk::stop},
    {event::export_not_created, message::CANNOT_CREATE_EXPORT, walk::stop},
    {event::export_not_written, message::CANNOT_WRITE_EXPORT, walk::stop},
    {event::file_not_opened, message::CANNOT_OPEN, walk::go_on},
    {event::file_not_read, message::CANNOT_READ, walk::go_on},
    {event::no_date_and_close, message::NO_DATE_AND_CLOSE, walk::stop},
    {event::records_too_large, message::NOT_ENOUGH_MEMORY_FOR_RECORDS, walk::stop},
};

constexpr const event_rule& rule_of(event what) { return EVENT_RULES[static_cast<std::size_t>(what)]; }

constexpr bool rules_in_event_order()
{
    for (std::size_t k = 0; k < std::size(EVENT_RULES); ++k)
        if (static_cast<std::size_t>(EVENT_RULES[k].what) != k)
            return false;
    return true;
}
static_assert(rules_in_event_order(), "rule_of finds an event's rule at the event's own index");

bool never_readable(const platform::status& why)
{
    return why.kind == platform::outcome::not_there || why.kind == platform::outcome::not_permitted;
}

// Prints the finding's line and sets the status it calls for; tells whether the walk
// goes on.
walk report(console_lines& console, int& status, event what, std::string_view path = {},
            platform::status why = {platform::outcome::io_error, 0})
{
    const event_rule& rule = rule_of(what);
    print_line(console, rule.line, path);
    if (!(what == event::file_not_opened && never_readable(why)))
        status = FATAL_EXIT_STATUS;
    return rule.after;
}

// ---- the walk ---------------------------------------------------------------------

// The export file of the run.
struct export_target {
    platform::native_handle file = platform::NO_HANDLE;
    std::optional<platform::file_identity> identity; // where it is a regular file
};

// What the walk holds throughout.
struct walk_state {
    platform::system& system;
    platform::data_directory& data;
    const run_files& files;
    export_writer& out;
    std::span<unsigned char> block; // the run's, obtained before the export
    console_lines& console;
    int status = SUCCESS_EXIT_STATUS;
};

// `name` of the security opened as `file`, where it is no file the run writes (the
// run's own lines, read back, would be no data of this security); else its finding.
std::optional<walk> open_security_file(walk_state& run, input_file& file, const std::string& name)
{
    if (const platform::status opened = file.open(run.data, name); !opened.ok())
        return report(run.console, run.status, event::file_not_opened, run.data.path_of(name), opened);
    if (run.files.is_written(file.handle()))
        return report(run.console, run.status, event::file_not_read, run.data.path_of(name));
    return std::nullopt;
}

// One security after its heading lines: its price data file, its field definitions and
// its quote lines. A refused write only stops the walk, and the run's end reports it.
walk export_security(walk_state& run, const master_entry& entry)
{
    const security_file_names names = security_file_names_of(entry.file_number);
    input_file price_data(run.system);
    if (const std::optional<walk> refused = open_security_file(run, price_data, names.price_data))
        return *refused;
    field_layout layout;
    {
        input_file field_definitions(run.system);
        if (const std::optional<walk> refused = open_security_file(run, field_definitions, names.field_definitions))
            return *refused;
        switch (read_field_layout(field_definitions, run.block, layout)) {
        case field_layout_status::found:
            break;
        case field_layout_status::read_error:
            // Records sized by the fields read before a failure would all be wrong.
            return report(run.console, run.status, event::file_not_read, run.data.path_of(names.field_definitions));
        case field_layout_status::no_date_and_close:
            return report(run.console, run.status, event::no_date_and_close);
        }
    }
    switch (export_price_data(price_data, layout, run.block, run.out)) {
    case price_data_result::complete:
        return walk::go_on;
    case price_data_result::read_error:
        return report(run.console, run.status, event::file_not_read, run.data.path_of(names.price_data));
    case price_data_result::records_too_large:
        return report(run.console, run.status, event::records_too_large, run.data.path_of(names.price_data));
    case price_data_result::write_error:
        break;
    }
    return walk::stop;
}

// Walks the master records from record 1, in order, until the file ends, a read fails,
// a write is refused or a security's step is fatal. Returns the run's status so far.
int walk_master(walk_state& run, master_records& records, const std::string& master_path, read_ahead_hints& hints)
{
    unsigned char record_image[MASTER_RECORD_SIZE];
    master_entry entry;
    read_ahead_schedule ahead(run.files.regular_price_files());
    for (;;) {
        const master_read_result read = records.next(record_image, entry);
        if (read == master_read_result::end)
            return run.status;
        if (read == master_read_result::error) {
            report(run.console, run.status, event::master_not_read, master_path);
            return run.status;
        }
        run.out.write_security_lines(entry.issue_name, entry.symbol);
        if (run.out.failed())
            return run.status;
        print_line(run.console, message::PROCESSING, entry.issue_name);
        ahead.after_taken(records, run.data, hints);
        if (export_security(run, entry) == walk::stop)
            return run.status;
    }
}

// ---- before the walk ----------------------------------------------------------------

// Whether the export file just opened may be emptied: never where it is a file the run
// reads or where the program's own output goes (through a link, or a shell's
// redirection), nor while another run writes it. A device or a pipe may be shared,
// unless the run reads it. `created`: no file had the name before the open.
bool may_empty(platform::system& system, export_target& target, const run_files& files, bool created)
{
    platform::file_identity identity;
    if (!system.identity_of(target.file, identity).ok()) {
        // A file the open made is none of the run's, and refused it would stay behind,
        // empty, where there was none: it is written unguarded, as a file the system
        // tells nothing of, unless another run holds it.
        return created && system.lock(target.file).kind != platform::outcome::held_by_another;
    }
    // A file the open made is empty and as new as an input written a moment ago, which
    // may agree with it in size and times; it can be no other name of one.
    if (created)
        identity.times_told = false;
    if (files.is_read_or_printed_to(identity))
        return false;
    if (!identity.regular_file)
        return true;
    // Where the file system keeps no locks, the run goes on unguarded rather than not at all.
    if (system.lock(target.file).kind == platform::outcome::held_by_another)
        return false;
    target.identity = identity;
    return true;
}

// Empties the export where it is a regular file that holds something: a device or a
// pipe has nothing to empty.
bool empty_export(platform::system& system, const export_target& target)
{
    return !target.identity || target.identity->size == 0 || system.truncate(target.file, 0).ok();
}

// "tickdump.exp" in the working directory, emptied. Where it must not be emptied or
// cannot be opened, or it is a link that would create a file the run reads (or may:
// one whose target the system does not show, or where that cannot be told), every
// file is left as it was and `file` stays NO_HANDLE.
export_target create_export_file(platform::system& system, const run_files& files, const std::string& data_directory)
{
    export_target target;
    std::optional<std::string> created;
    if (!system.dangling_link_target(EXPORT_FILE_NAME, created).ok() ||
        (created && (created->empty() || files.would_be_read(*created, data_directory))))
        return target;
    // Looked at before the open, which waits for a reader where the export is a named
    // pipe: one the run reads would never get one.
    platform::file_identity named;
    const platform::status looked_up = system.look_up_name(EXPORT_FILE_NAME, named);
    if (looked_up.ok() && files.is_read_or_printed_to(named))
        return target;
    if (!system.open_to_write(EXPORT_FILE_NAME, target.file).ok())
        return {};
    const bool made_by_the_open = looked_up.kind == platform::outcome::not_there;
    if (!may_empty(system, target, files, made_by_the_open) || !empty_export(system, target)) {
        system.close(target.file); // releases the lock, if taken
        return {};
    }
    return target;
}

// The writer's workers on `processors`: one for each processor beyond the caller's, as
// many as the writer takes, and one where there is no other processor, so that the
// caller reads while the worker writes.
unsigned writer_workers_for(unsigned processors) { return std::clamp(processors - 1, 1u, export_writer::WORKERS_MAX); }

// The read-ahead hints get a thread of their own from so many processors on: cold, with
// two it took the processor the caller and the worker share (107 against 86-97 ms), with
// three it measured alike, with four and six it paid (65 against 83, 63 against 106 ms).
constexpr unsigned READ_AHEAD_THREAD_PROCESSORS = 4;

// Before the export is touched: the master's records read for the walk (`records`),
// every input known and the console chosen. False where the run must not go on (its
// line printed).
bool check_run_files(run_files& files, master_records& records, input_file& master, bool master_opened,
                     const std::string& master_path, platform::data_directory& data, console_lines& console)
{
    run_files::check_result checked = files.check_master(master.handle());
    if (master_opened && checked == run_files::check_result::passed)
        checked = records.read(master) ? files.check_security_files(records.named_file_numbers(), data)
                                       : run_files::check_result::out_of_memory;
    console.stream = files.choose_console();
    int status = SUCCESS_EXIT_STATUS;
    if (!master_opened) {
        report(console, status, event::master_not_opened, master_path);
        return false;
    }
    switch (checked) {
    case run_files::check_result::passed:
        if (!records.unreadable())
            return true;
        // Nothing to convert: the export stays as it was.
        [[fallthrough]];
    case run_files::check_result::console_is_master:
        report(console, status, event::master_not_read, master_path);
        break;
    case run_files::check_result::out_of_memory:
        report(console, status, event::not_enough_memory);
        break;
    case run_files::check_result::lacks_resources:
        report(console, status, event::file_not_opened, files.unresolved_path());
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
bool has_descriptors_for_walk(platform::system& system, const master_records& records,
                              const platform::data_directory& data, console_lines& console)
{
    const unsigned needed = records.kept() == 0 ? 1 : WALK_DESCRIPTORS;
    const unsigned spare = system.spare_descriptors(needed);
    if (spare == needed)
        return true;
    int status = SUCCESS_EXIT_STATUS;
    if (spare == 0) {
        report(console, status, event::export_not_created);
        return false;
    }
    const security_file_names names = security_file_names_of(records.file_number(0));
    report(console, status, event::file_not_opened,
           data.path_of(spare == 1 ? names.price_data : names.field_definitions),
           {platform::outcome::lacks_resources, 0});
    return false;
}

// The run, with every file closed as it returns or throws.
int convert(platform::system& system, const char* data_directory_argument, run_files& files, console_lines& console)
{
    // Every need of the export first, obtained without a throw: a run without them
    // leaves an earlier export as it was. Where memory is too short for them, the C++
    // runtime may also lack the reserve it throws std::bad_alloc from, and a throw would
    // end the process: so the strings of paths, which throw, come after them. The price
    // records are read straight into the writer's memory; the field lists, and records
    // longer than the writer takes, through a block of the run's, obtained first; the
    // identities of the run's inputs are kept in room `files` obtained as it was made.
    // The walk's own small needs (paths, the directory's listing) come later from the
    // heap: room for them is held back while the writer takes what it can, so that it
    // never takes the last of it.
    const platform::obtained_array<unsigned char> block =
        platform::obtain_array<unsigned char>(system, FIELD_LIST_BLOCK_BYTES);
    std::optional<export_writer> out;
    platform::obtained_array<unsigned char> walk_room = platform::obtain_array<unsigned char>(system, WALK_ROOM_BYTES);
    std::optional<read_ahead_hints> hints;
    if (files.has_room() && block && walk_room) {
        const unsigned processors = system.usable_processors();
        out.emplace(system, writer_workers_for(processors));
        // Its stack from what the writer left, never from the walk's room.
        hints.emplace(system, processors >= READ_AHEAD_THREAD_PROCESSORS);
    }
    walk_room.reset();
    if (!out || !out->has_buffer()) {
        print_line(console, message::NOT_ENOUGH_MEMORY);
        return FATAL_EXIT_STATUS;
    }
    // Without an argument the directory is what a C library prints for a null string.
    platform::data_directory data(system, data_directory_argument ? data_directory_argument : "(null)");
    const std::string master_path = data.path_of(MASTER_FILE_NAME);
    data.open();
    input_file master(system);
    const bool master_opened = master.open(data, MASTER_FILE_NAME).ok(); // whatever the reason, the run cannot go on
    master_records records(system);
    if (!check_run_files(files, records, master, master_opened, master_path, data, console) ||
        !has_descriptors_for_walk(system, records, data, console))
        return FATAL_EXIT_STATUS;
    const export_target export_file = create_export_file(system, files, data.path());
    if (export_file.file == platform::NO_HANDLE) {
        print_line(console, message::CANNOT_CREATE_EXPORT);
        return FATAL_EXIT_STATUS;
    }
    files.set_export(export_file.identity);
    out->start(export_file.file, export_file.identity.has_value());
    walk_state run{system, data, files, *out, {block.get(), FIELD_LIST_BLOCK_BYTES}, console};
    try {
        walk_master(run, records, master_path, *hints);
    } catch (const std::bad_alloc&) {
        // A path that cannot be allocated ends the walk; the lines written before it
        // stay, written out at the close.
        report(console, run.status, event::not_enough_memory);
    }
    // The one place a refused write is reported: the walk stops at it, and the close
    // tells whether any write, or the close itself, failed.
    if (!out->close())
        report(console, run.status, event::export_not_written);
    return run.status;
}

} // namespace

int run_conversion(const char* data_directory_argument, platform::system& system)
{
    console_lines console{system};
    int status = FATAL_EXIT_STATUS;
    // The stack the whole run needs, had before anything else: a limit met later would
    // end the process, perhaps with the export half written. The frames above this
    // one hold nothing large.
    if (!system.reserve_stack(RUN_STACK_BYTES).ok()) {
        print_line(console, message::NOT_ENOUGH_MEMORY);
    } else {
        run_files files(system);
        try {
            status = convert(system, data_directory_argument, files, console);
        } catch (const std::bad_alloc&) {
            // Every other allocation of the run is checked where it is made; only the
            // strings of paths throw, here before the export is touched, and the master
            // is closed by now.
            print_line(console, message::NOT_ENOUGH_MEMORY);
        }
    }
    return console.lost_a_line ? FATAL_EXIT_STATUS : status;
}

// The files of a run, known before the export is touched: what it reads (the master
// file and every F<n>.DAT and F<n>.DOP the master names) and what it writes (the
// export, standard output, standard error), so that nothing the run writes lands in a
// file it reads.
//
// The driver tells them in order: check_master() with the master as opened, then,
// once the master's records are read (metastock/master_records.h),
// check_security_files() with the file numbers they name, which resolves each one's
// F<n>.DAT and F<n>.DOP as the walk will open them (through the run's data directory,
// by the same rule of letter case) and takes their identities, without opening them;
// then choose_console(). For the console only regular files count: a
// device or a pipe may be read and written at once. The export is refused where it is
// an input of any kind: a named pipe that the run reads and writes would wait for good
// or take back its own lines. Files that appear after the check meet the walk's own
// check as it opens them (is_written), after the export was emptied.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/data_directory.h"
#include "platform/memory.h"
#include "platform/system.h"

class run_files {
public:
    // Nothing known yet; the run's lines are meant for standard output. The room for
    // the inputs' identities is obtained here from `system`, without a throw: the
    // checks may be called only where has_room().
    explicit run_files(platform::system& system);

    bool has_room() const { return inputs_ != nullptr; }

    enum class check_result {
        passed,
        console_is_master, // standard output is the master file
        out_of_memory,     // for a path, or the master's records as the driver reads them
        lacks_resources    // no descriptor or memory left to resolve unresolved_path()
    };

    // Takes the identities of standard output, the export by its name and `master`
    // (NO_HANDLE where it could not be opened). Returns console_is_master where
    // standard output is the master: read, the run's own lines would come back to it as
    // records, without end.
    check_result check_master(platform::native_handle master);

    // Resolves the F<n>.DAT and F<n>.DOP of each file number set in `file_numbers` in
    // `directory` (the walk's, so the directory is listed once a run) and takes their
    // identities. Returns passed or why one could not be resolved.
    check_result check_security_files(const std::bitset<256>& file_numbers, platform::data_directory& directory);

    // Where the run's lines go, from the files the checks took: standard output,
    // unless it is a file the run reads or the export; then standard error, unless that
    // is one; then nowhere (nullopt). Called once. Standard error is a stream the run
    // prints to only where it is chosen: appended to an input or the export while
    // standard output works, it receives nothing, and that file is read or written as
    // any other.
    std::optional<platform::standard_stream> choose_console();

    // The path check_security_files() could not resolve for want of resources.
    const std::string& unresolved_path() const { return unresolved_path_; }

    // By file number, the price files check_security_files() found to be regular files.
    const std::bitset<256>& regular_price_files() const { return regular_price_files_; }

    // True where `identity` is a file the run reads (of any kind), or standard output
    // or, where chosen, standard error: the export must not be emptied then.
    bool is_read_or_printed_to(const platform::file_identity& identity) const;

    // True where `target`, a path that creating the export would make (through a
    // symbolic link that names no file), is in `data_directory` under a name the run
    // reads there (is_data_file_name): this run or the next would read the export.
    bool would_be_read(const std::string& target, const std::string& data_directory) const;

    // The export's identity once it is opened and may be emptied (nullopt where it is
    // no regular file).
    void set_export(const std::optional<platform::file_identity>& identity) { export_ = identity; }

    // True where the input just opened is a file the run writes (the export, standard
    // output or standard error where chosen): it must not be read.
    bool is_written(platform::native_handle input) const;

private:
    static constexpr std::size_t MAX_INPUTS = 1 + 2 * 256; // the master, a DAT and a DOP per file number

    bool is_input(const platform::file_identity& identity) const;
    bool is_printed_to(const platform::file_identity& identity) const;
    // False where `path` lacked resources; true where it could be looked up, and
    // `regular` then tells whether it is a regular file.
    bool add_input(platform::data_directory& directory, const std::string& name, bool& regular);
    std::optional<platform::file_identity> regular_file_of(platform::native_handle file) const;
    std::optional<platform::file_identity> regular_stream(platform::standard_stream stream) const;

    platform::system& system_;
    // Standard output and, where chosen, standard error, where they are regular files.
    std::array<std::optional<platform::file_identity>, 2> printed_to_;
    // On the heap, so that the run's stack holds no more than its frames.
    using input_identities = std::array<platform::file_identity, MAX_INPUTS>;
    platform::obtained<input_identities> inputs_;
    std::size_t input_count_ = 0;
    std::optional<platform::file_identity> export_; // found by name for the console, then the one opened
    std::string unresolved_path_;
    std::bitset<256> regular_price_files_; // by file number, as the check found them
};

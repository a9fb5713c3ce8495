// The files of a run, known before the export is touched: what it reads (the master
// file and every F<n>.DAT and F<n>.DOP the master names) and what it writes (the
// export, standard output, standard error), so that nothing the run writes lands in a
// file it reads.
//
// check() reads the master file through first (its records are kept for the walk, so
// a master that cannot be positioned, a named pipe, is read once), resolves each
// distinct file number's F<n>.DAT and F<n>.DOP as the walk will open them (the same
// rule of letter case, through the run's own listing of the directory) and takes their
// identities, without opening them; where the master holds more than
// MAX_KEPT_MASTER_RECORDS records, every file number's, since the records past the kept
// ones may name any. Only regular files count: a device or a pipe may be read and
// written at once. Files that appear after the check meet the walk's own check as it
// opens them (is_written), after the export was emptied.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "metastock/master_file.h"
#include "platform/memory.h"
#include "platform/platform.h"

// The master records kept in memory at most (3.4 MB): a data directory's file numbers
// name at most 256 securities, yet a longer master is still converted, its later
// records read as the walk comes to them.
inline constexpr std::size_t MAX_KEPT_MASTER_RECORDS = 65536;

// The master file's records as the walk takes them: first those read by the check,
// then, past the kept ones, from the stream itself.
class master_records {
public:
    // The next record after the header, as read_master_entry gives it (a read that
    // failed is told where it happened: the records read before it come first).
    master_read_result next(unsigned char (&record_image)[MASTER_RECORD_SIZE], master_entry& entry);

    // The records kept in memory (a last one cut short counts), and how many of them
    // next() has handed out.
    std::size_t kept() const { return (size_ + MASTER_RECORD_SIZE - 1) / MASTER_RECORD_SIZE; }
    std::size_t taken() const { return (taken_ + MASTER_RECORD_SIZE - 1) / MASTER_RECORD_SIZE; }

    // The file number of kept record `k` (below kept()).
    std::uint8_t file_number(std::size_t k) const { return bytes_[k * MASTER_RECORD_SIZE]; }

private:
    friend class run_files;
    enum class after_kept { end, error, stream };

    // Reads the header and up to MAX_KEPT_MASTER_RECORDS records of `master`. False only
    // where no memory could be had for them.
    bool read(std::FILE* master);
    bool grow();

    std::FILE* master_ = nullptr;
    platform::obtained_array<unsigned char> bytes_; // the records, back to back
    std::size_t size_ = 0;                   // bytes kept; only the last record may be short
    std::size_t capacity_ = 0;
    std::size_t taken_ = 0;
    after_kept after_ = after_kept::end;
};

class run_files {
public:
    // Nothing known yet; `console` is where the run's lines are meant to go (standard
    // output in the program).
    explicit run_files(std::FILE* console);

    enum class check_result {
        passed,
        console_is_master,   // standard output or standard error is the master file
        out_of_memory,       // for the kept records or a path
        lacks_resources      // no descriptor or memory left to resolve unresolved_path()
    };

    // Reads the master (nullptr where it could not be opened: then only the console is
    // chosen), resolves the security files in `data_directory` through `names` (the
    // walk's, so the directory is listed once a run) and chooses the console. The run
    // may go on only where it returns passed; it has touched no file then.
    check_result check(std::FILE* master, const std::string& data_directory, platform::directory_names& names);

    // Where the run's lines go: the console given, unless it is a file the run reads or
    // the export; then standard error, unless that is one; then nowhere (nullptr).
    std::FILE* console() const { return console_; }

    // The path check() could not resolve for want of resources.
    const std::string& unresolved_path() const { return unresolved_path_; }

    master_records& records() { return records_; }

    // By file number, the price files the check found to be regular files.
    const std::bitset<256>& regular_price_files() const { return regular_price_files_; }

    // True where `identity` is a file the run reads, or its console, standard output or
    // standard error: the export must not be emptied then.
    bool is_read_or_printed_to(const platform::file_identity& identity) const;

    // True where `target`, a path that creating the export would make (through a
    // symbolic link that names no file), is in `data_directory` under a name the run
    // reads there (is_data_file_name): this run or the next would read the export.
    static bool would_be_read(const std::string& target, const std::string& data_directory);

    // True where `identity` is the master file, of whatever kind: a named pipe as the
    // master and the export would take the run's own lines back as records, or, with
    // nobody else reading it, never take them at all.
    bool is_master(const platform::file_identity& identity) const { return master_ && *master_ == identity; }

    // The export's identity once it is opened and may be emptied (nullopt where it is
    // no regular file).
    void set_export(const std::optional<platform::file_identity>& identity) { export_ = identity; }

    // True where the input just opened is a file the run writes (the export, standard
    // output, standard error or the console): it must not be read.
    bool is_written(std::FILE* input) const;

private:
    static constexpr std::size_t MAX_INPUTS = 1 + 2 * 256; // the master, a DAT and a DOP per file number

    bool is_input(const platform::file_identity& identity) const;
    bool is_printed_to(const platform::file_identity& identity) const;
    // False where a path lacked resources (it is kept in unresolved_path_).
    bool resolve_security_files(const std::string& data_directory, platform::directory_names& names);
    // False where `path` lacked resources; true where it could be looked up, and
    // `regular` then tells whether it is a regular file.
    bool add_input(const std::string& path, platform::directory_names& names, bool& regular);
    void choose_console();

    std::FILE* given_console_;
    std::FILE* console_;
    // Standard output, standard error and the console given, where they are regular files.
    std::array<std::optional<platform::file_identity>, 3> printed_to_;
    std::array<platform::file_identity, MAX_INPUTS> inputs_{};
    std::size_t input_count_ = 0;
    std::optional<platform::file_identity> export_; // found by name for the console, then the one opened
    std::optional<platform::file_identity> master_; // of any kind
    std::string unresolved_path_;
    master_records records_;
    std::bitset<256> regular_price_files_; // by file number, as the check found them
};

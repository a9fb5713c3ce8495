// The conversion run: from a data directory to "tickdump.exp".
//
// Order of work: obtain the price readers' block and the export writer's jobs and
// threads (else "Not enough memory", status 9, the export file untouched; the writer
// makes do with fewer where it can); open "<dir>/master" (else "Cannot open the
// MetaStock masterfile as <path>", status 9, the export file untouched); check the
// run's files (the master's records read through, metastock/master_records.h; every
// F<n>.DAT and F<n>.DOP they name looked up and the console chosen, run_files.h; else "Cannot read <master path>" where standard
// output or standard error is the master, "Not enough memory", or "Cannot open <path>"
// where no descriptor or memory was left to look a file up: status 9, the export file
// untouched); create "tickdump.exp" in the working directory; then for each master
// record from record 1, in order: write its S and T lines, print "Processing <issue
// name>", open "<dir>/F<n>.DAT" (else "Cannot open <path>" and the next record), read
// "<dir>/F<n>.DOP" (else "Cannot open <path>", or "Cannot read <path>" with status 9,
// and the next record; without DATE and CLOSE "No DATE and CLOSE fields in file,
// exiting" and status 9), write its quote lines.
//
// Every line the run prints goes to `console`, unless that is a regular file the run
// reads or the export: then to standard error, unless that is one too: then nowhere.
// Nothing else is printed. A line that cannot be written (other than to a reader that
// is gone) makes the status 9; the run goes on.
//
// The export is opened without emptying it first. Where it is a regular file that is
// the master file, an F<n>.DAT or F<n>.DOP the master names, the console, standard
// output or standard error (a link to one of them, or a shell's redirection), where
// it is the master of another kind (one named pipe as both), where it is a symbolic
// link naming no file whose target is in the data directory under a name the run
// reads there (master, F<n>.DAT or F<n>.DOP in any letter case: created, the next run
// would read the export), or where another run or program holds a lock on it, the run
// prints "Cannot create tickdump.exp" with status 9 and leaves every file as it was; otherwise it keeps the
// lock until the export is closed. A price data or field-definition file that turns
// out, when opened, to be a file the run writes (the export, the console, standard
// output or standard error) is not read: "Cannot read <path>", no quote lines for
// that security, status 9. A device or a pipe as the export is written as it is.
//
// Status 9 also ends a run that lost data: "Cannot create tickdump.exp",
// "Cannot write tickdump.exp" (printed once, at the end; from the moment the export
// writer makes the refusal known, which export_writer.h tells, no security is begun),
// "Cannot read <path>" for a master or price data file whose reading failed (the
// master walk ends there, after the records read before the failure; a price file's
// lines end there and the walk goes on), "Cannot open <path>" where no descriptor or
// memory was left to open it (the walk goes on), and "Not enough memory" where a path
// could not be allocated (the run ends there). Every file is closed before the run
// returns, and every line written before an error stays in the export file. Where a
// file's name differs in letter case from the one built, the data directory is listed
// once for the run (platform::directory_names).
#pragma once

#include <cstdio>

inline constexpr int FATAL_EXIT_STATUS = 9;
inline constexpr const char EXPORT_FILE_NAME[] = "tickdump.exp";

// Runs the conversion of `data_directory` (used unchanged as the prefix of every path;
// nullptr stands for a missing argument and gives the directory "(null)"), printing
// its lines on `console` as above (standard output in the program).
// Returns the exit status: 0 after a complete run, FATAL_EXIT_STATUS otherwise.
int run_conversion(const char* data_directory, std::FILE* console);

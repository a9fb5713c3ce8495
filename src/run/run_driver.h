// The conversion run: from a data directory to "tickdump.exp".
//
// Order of work: open "<dir>/master" (else "Cannot open the MetaStock masterfile as
// <path>", status 9, the export file untouched); obtain the export's buffer (else "Not
// enough memory", status 9, the export file untouched); create "tickdump.exp" in the
// working directory; then for each master record from record 1, read in order: write
// its S and T lines, print "Processing <issue name>", open "<dir>/F<n>.DAT" (else
// "Cannot open <path>" and the next record), read "<dir>/F<n>.DOP" (else "Cannot open
// <path>", or "Cannot read <path>" with status 9, and the next record; without DATE and
// CLOSE "No DATE and CLOSE fields in file, exiting" and status 9), write its quote
// lines. Every line the run prints goes to `console`; nothing else is printed.
//
// The export is opened without emptying it first. Where it is a regular file that is
// the master file, standard output or standard error (a link to one of them, or a
// shell's redirection), or another run holds its lock, the run prints "Cannot create
// tickdump.exp" with status 9 and leaves every file as it was; otherwise it keeps the
// lock until the export is closed. A price data or field-definition file that turns
// out to be the export itself is not read: "Cannot read <path>", no quote lines for
// that security, status 9. A device or a pipe as the export is written as it is.
//
// Status 9 also ends a run that lost data: "Cannot create tickdump.exp",
// "Cannot write tickdump.exp" (printed once, at the end; export_writer.h says how far
// after the refused write the writer makes it known, and from then on no security is
// begun), "Cannot read <path>" for a master or price data file
// whose reading failed (the master walk ends there; a price file's lines end there and
// the walk goes on), "Cannot open <path>" where no descriptor or memory was left to
// open it (the walk goes on), and "Not enough memory" where a path could not be
// allocated (the run ends there). Every file is closed before the run returns, and
// every line written before an error stays in the export file. Where a file's name
// differs in letter case from the one built, the data directory is listed once for the
// run (platform::directory_names).
#pragma once

#include <cstdio>

inline constexpr int FATAL_EXIT_STATUS = 9;
inline constexpr const char EXPORT_FILE_NAME[] = "tickdump.exp";

// Runs the conversion of `data_directory` (used unchanged as the prefix of every path;
// nullptr stands for a missing argument and gives the directory "(null)").
// Returns the exit status: 0 after a complete run, FATAL_EXIT_STATUS otherwise.
int run_conversion(const char* data_directory, std::FILE* console);

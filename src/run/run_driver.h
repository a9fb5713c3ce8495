// The conversion run: from a data directory to "tickdump.exp" in the working
// directory. The order of work, as run_driver.cpp reads:
//   1. reserve the stack the whole run takes; obtain the room for the identities of
//      the run's inputs, the export writer with its threads and the field lists' block;
//   2. open the master file, read its records and check the run's files (run_files.h:
//      every F<n>.DAT and F<n>.DOP named, looked up; the console chosen), so that
//      nothing the run writes lands in a file it reads; end where not even the first
//      record could be read, or where the descriptors the walk holds at once (the
//      export, a security's two files) cannot be had;
//   3. open the export without emptying it, refuse it where it is one of those files or
//      another holds its lock, else empty it;
//   4. for each master record from record 1, up to a failed read of the master: the S
//      and T lines, "Processing <issue name>", the field list, the quote lines of its
//      price records;
//   5. close the export.
// A failure up to step 3 prints its line and leaves every file as it was. A security
// whose file cannot be opened loses its quote lines and the walk goes on; lost data, a
// refused write or a console line that could not be written make the status 9.
#pragma once

#include "platform/system.h"

inline constexpr int FATAL_EXIT_STATUS = 9;
inline constexpr const char EXPORT_FILE_NAME[] = "tickdump.exp";

// Runs the conversion of `data_directory` (used unchanged as the prefix of every path;
// nullptr stands for a missing argument and gives the directory "(null)"), every call
// to the system made through `system` (platform::native_system() in the program),
// printing the lines of messages.h on its standard output, or on standard error where
// standard output is a file the run reads or the export, or nowhere where that is one
// too. Returns 0 only where every record of every security whose files could be opened
// is in the export, FATAL_EXIT_STATUS otherwise. Every file is closed on return.
int run_conversion(const char* data_directory, platform::system& system);

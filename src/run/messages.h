// Every line the program prints on its console. Each is a fixed text, followed where
// the comment says so by a path or an issue name, then a line break. Nothing else is
// ever printed; the lines go to standard error only where standard output is a file
// the run reads or writes (run_driver.h). The manual page lists these lines.
#pragma once

#include <string_view>

namespace message {

inline constexpr std::string_view PROCESSING = "Processing ";                                      // + the issue name
inline constexpr std::string_view CANNOT_OPEN_MASTER = "Cannot open the MetaStock masterfile as "; // + its path
inline constexpr std::string_view CANNOT_CREATE_EXPORT = "Cannot create tickdump.exp";
inline constexpr std::string_view CANNOT_OPEN = "Cannot open "; // + a price data or field-definition path
inline constexpr std::string_view NO_DATE_AND_CLOSE = "No DATE and CLOSE fields in file, exiting";
inline constexpr std::string_view CANNOT_READ = "Cannot read "; // + the path of the file whose reading failed
inline constexpr std::string_view CANNOT_WRITE_EXPORT = "Cannot write tickdump.exp";
inline constexpr std::string_view NOT_ENOUGH_MEMORY_FOR_RECORDS =
    "Not enough memory for the records of "; // + a price data path
inline constexpr std::string_view NOT_ENOUGH_MEMORY = "Not enough memory";

// All of them, for the documentation's checks.
inline constexpr std::string_view ALL[] = {
    PROCESSING,  CANNOT_OPEN_MASTER,  CANNOT_CREATE_EXPORT,          CANNOT_OPEN,       NO_DATE_AND_CLOSE,
    CANNOT_READ, CANNOT_WRITE_EXPORT, NOT_ENOUGH_MEMORY_FOR_RECORDS, NOT_ENOUGH_MEMORY,
};

} // namespace message

// The names of a data directory's files, as the run asks for them (the directory
// itself joins them to its path: platform/data_directory.h).
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view MASTER_FILE_NAME = "master";

// A security's two files: "F<n>.DAT" and "F<n>.DOP", n in decimal without leading
// zeros (0 to 255). Short enough for a string's own room: no allocation.
struct security_file_names {
    std::string price_data;
    std::string field_definitions;
};

security_file_names security_file_names_of(unsigned file_number);

// Whether `name` is, ignoring ASCII letter case, a name the run reads in a data
// directory: master, F<n>.DAT or F<n>.DOP (n from 0 to 255 in decimal without leading
// zeros, as the names are built).
bool is_data_file_name(std::string_view name);

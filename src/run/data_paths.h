// The paths of a data directory's files, built from the directory exactly as given:
// no separator is added to it or taken from it, and nothing is checked.
#pragma once

#include <string>
#include <string_view>

// "<dir>/master".
std::string master_path_of(const std::string& data_directory);

// "<dir>/F<n>.DAT", n in decimal without leading zeros (0 to 255).
std::string price_data_path_of(const std::string& data_directory, unsigned file_number);

// Whether `name` is, ignoring ASCII letter case, a name the run reads in a data
// directory: master, F<n>.DAT or F<n>.DOP (n from 0 to 255 in decimal without leading
// zeros, as the paths are built).
bool is_data_file_name(std::string_view name);

// The field-definition path that belongs to a price data path: its last two
// characters rewritten, so F12.DAT becomes F12.DOP. A path shorter than two characters
// is returned unchanged.
std::string field_definition_path_of(std::string price_data_path);

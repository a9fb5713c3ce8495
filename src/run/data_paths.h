// The paths of a data directory's files, built from the directory exactly as given:
// no separator is added to it or taken from it, and nothing is checked.
#pragma once

#include <string>

// "<dir>/master".
std::string master_path_of(const std::string& data_directory);

// "<dir>/F<n>.DAT", n in decimal without leading zeros (0 to 255).
std::string price_data_path_of(const std::string& data_directory, unsigned file_number);

// The field-definition path that belongs to a price data path: its last two
// characters rewritten, so F12.DAT becomes F12.DOP. A path shorter than two characters
// is returned unchanged.
std::string field_definition_path_of(std::string price_data_path);

#include "run/data_paths.h"

#include "platform/platform.h"

std::string master_path_of(const std::string& data_directory)
{
    return platform::path_in_directory(data_directory, "master");
}

std::string price_data_path_of(const std::string& data_directory, unsigned file_number)
{
    std::string name = "F";
    name += std::to_string(file_number); // "F" + ... trips a false -Wrestrict in gcc 12
    name += ".DAT";
    return platform::path_in_directory(data_directory, name);
}

std::string field_definition_path_of(std::string price_data_path)
{
    const std::size_t length = price_data_path.size();
    if (length >= 2) {
        price_data_path[length - 2] = 'O';
        price_data_path[length - 1] = 'P';
    }
    return price_data_path;
}

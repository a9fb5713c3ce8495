#include "run/run_files.h"

#include <algorithm>
#include <bitset>
#include <new>

#include "run/data_paths.h"
#include "run/run_driver.h"

run_files::run_files(platform::system& system) : system_(system), inputs_(platform::obtain<input_identities>(system)) {}

std::optional<platform::file_identity> run_files::regular_file_of(platform::native_handle file) const
{
    platform::file_identity identity;
    if (system_.identity_of(file, identity).ok() && identity.regular_file)
        return identity;
    return std::nullopt;
}

std::optional<platform::file_identity> run_files::regular_stream(platform::standard_stream stream) const
{
    platform::file_identity identity;
    if (system_.identity_of_standard(stream, identity).ok() && identity.regular_file)
        return identity;
    return std::nullopt;
}

run_files::check_result run_files::check_master(platform::native_handle master)
{
    // Standard error counts only once choose_console() falls back to it: nothing is
    // written to it before.
    printed_to_[0] = regular_stream(platform::standard_stream::output);
    if (platform::file_identity exported;
        system_.look_up_name(EXPORT_FILE_NAME, exported).ok() && exported.regular_file)
        export_ = exported;
    if (master == platform::NO_HANDLE)
        return check_result::passed;
    // Of any kind, as the other inputs: a named pipe as the master and the export would
    // take the run's own lines back as records, or, with nobody else reading it, never
    // take them at all.
    platform::file_identity identity;
    if (!system_.identity_of(master, identity).ok())
        return check_result::passed;
    (*inputs_)[input_count_++] = identity;
    // Read, its own lines would come back to it as records, without end.
    return identity.regular_file && is_printed_to(identity) ? check_result::console_is_master : check_result::passed;
}

run_files::check_result run_files::check_security_files(const std::bitset<256>& file_numbers,
                                                        platform::data_directory& directory)
{
    try {
        for (unsigned file_number = 0; file_number < file_numbers.size(); ++file_number) {
            if (!file_numbers[file_number])
                continue;
            const security_file_names names = security_file_names_of(file_number);
            bool regular = false;
            bool field_definitions_regular = false;
            if (!add_input(directory, names.price_data, regular) ||
                !add_input(directory, names.field_definitions, field_definitions_regular))
                return check_result::lacks_resources;
            regular_price_files_[file_number] = regular;
        }
    } catch (const std::bad_alloc&) {
        return check_result::out_of_memory;
    }
    return check_result::passed;
}

bool run_files::add_input(platform::data_directory& directory, const std::string& name, bool& regular)
{
    platform::file_identity identity;
    const platform::status found = directory.look_up(name, identity);
    regular = found.ok() && identity.regular_file;
    if (found.ok()) // of any kind: a named pipe as the export would be read back, or wait for good
        (*inputs_)[input_count_++] = identity;
    if (found.kind != platform::outcome::lacks_resources)
        return true; // a file that is not there now is checked when it is opened
    unresolved_path_ = directory.path_of(name);
    return false;
}

std::optional<platform::standard_stream> run_files::choose_console()
{
    const auto may_print_to = [this](const std::optional<platform::file_identity>& identity) {
        return !identity || !(is_input(*identity) || (export_ && *export_ == *identity));
    };
    if (may_print_to(printed_to_[0]))
        return platform::standard_stream::output;
    const std::optional<platform::file_identity> error = regular_stream(platform::standard_stream::error);
    if (!may_print_to(error))
        return std::nullopt;
    printed_to_[1] = error;
    return platform::standard_stream::error;
}

bool run_files::is_input(const platform::file_identity& identity) const
{
    return std::find(inputs_->begin(), inputs_->begin() + static_cast<std::ptrdiff_t>(input_count_), identity) !=
           inputs_->begin() + static_cast<std::ptrdiff_t>(input_count_);
}

bool run_files::is_printed_to(const platform::file_identity& identity) const
{
    // An empty slot compares unequal to every identity, so a stream that is no regular file never
    // matches.
    return std::any_of(printed_to_.begin(), printed_to_.end(),
                       [&](const std::optional<platform::file_identity>& printed) { return printed == identity; });
}

bool run_files::is_read_or_printed_to(const platform::file_identity& identity) const
{
    return is_input(identity) || is_printed_to(identity);
}

bool run_files::would_be_read(const std::string& target, const std::string& data_directory) const
{
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (!is_data_file_name(std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1)))
        return false;
    platform::file_identity data;
    platform::file_identity target_directory;
    return system_.look_up_name(data_directory, data).ok() && system_.look_up_name(directory, target_directory).ok() &&
           data == target_directory;
}

bool run_files::is_written(platform::native_handle input) const
{
    const bool any_written = export_ || std::any_of(printed_to_.begin(), printed_to_.end(),
                                                    [](const auto& printed) { return printed.has_value(); });
    if (!any_written)
        return false;
    const std::optional<platform::file_identity> identity = regular_file_of(input);
    return identity && ((export_ && *export_ == *identity) || is_printed_to(*identity));
}

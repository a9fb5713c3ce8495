#include "run/run_files.h"

#include <algorithm>
#include <bitset>
#include <new>

#include "run/data_paths.h"
#include "run/run_driver.h"

namespace {

std::optional<platform::file_identity> regular_file_of(std::FILE* stream)
{
    const std::optional<platform::file_identity> identity = platform::identity_of(stream);
    if (identity && identity->regular_file)
        return identity;
    return std::nullopt;
}

} // namespace

run_files::run_files(std::FILE* console) : given_console_(console), inputs_(platform::obtain<input_identities>()) {}

run_files::check_result run_files::check_master(std::FILE* master)
{
    // Standard error counts only once choose_console() falls back to it: nothing is
    // written to it before.
    printed_to_[0] = regular_file_of(stdout);
    printed_to_[1] = regular_file_of(given_console_);
    if (const std::optional<platform::file_identity> exported = platform::identity_of_named_file(EXPORT_FILE_NAME);
        exported && exported->regular_file)
        export_ = exported;
    if (master == nullptr)
        return check_result::passed;
    // Of any kind, as the other inputs: a named pipe as the master and the export would
    // take the run's own lines back as records, or, with nobody else reading it, never
    // take them at all.
    const std::optional<platform::file_identity> identity = platform::identity_of(master);
    if (!identity)
        return check_result::passed;
    (*inputs_)[input_count_++] = *identity;
    // Read, its own lines would come back to it as records, without end.
    return identity->regular_file && is_printed_to(*identity) ? check_result::console_is_master
                                                              : check_result::passed;
}

run_files::check_result run_files::check_security_files(const std::bitset<256>& file_numbers,
                                                        const std::string& data_directory,
                                                        platform::directory_names& names)
{
    try {
        for (unsigned file_number = 0; file_number < file_numbers.size(); ++file_number) {
            if (!file_numbers[file_number])
                continue;
            const std::string price_data_path = price_data_path_of(data_directory, file_number);
            bool regular = false;
            bool field_definitions_regular = false;
            if (!add_input(price_data_path, names, regular) ||
                !add_input(field_definition_path_of(price_data_path), names, field_definitions_regular))
                return check_result::lacks_resources;
            regular_price_files_[file_number] = regular;
        }
    } catch (const std::bad_alloc&) {
        return check_result::out_of_memory;
    }
    return check_result::passed;
}

bool run_files::add_input(const std::string& path, platform::directory_names& names, bool& regular)
{
    platform::open_failure failure;
    const std::optional<platform::file_identity> identity = platform::identity_of_data_file(path, names, failure);
    regular = identity && identity->regular_file;
    if (identity) // of any kind: a named pipe as the export would be read back, or wait for good
        (*inputs_)[input_count_++] = *identity;
    if (failure != platform::open_failure::lack_of_resources)
        return true; // a file that is not there now is checked when it is opened
    unresolved_path_ = path;
    return false;
}

std::FILE* run_files::choose_console()
{
    const auto may_print_to = [this](std::FILE* stream) {
        const std::optional<platform::file_identity> identity = regular_file_of(stream);
        return !identity || !(is_input(*identity) || (export_ && *export_ == *identity));
    };
    if (may_print_to(given_console_))
        return given_console_;
    if (!may_print_to(stderr))
        return nullptr;
    printed_to_[2] = regular_file_of(stderr);
    return stderr;
}

bool run_files::is_input(const platform::file_identity& identity) const
{
    return std::find(inputs_->begin(), inputs_->begin() + static_cast<std::ptrdiff_t>(input_count_), identity) !=
           inputs_->begin() + static_cast<std::ptrdiff_t>(input_count_);
}

bool run_files::is_printed_to(const platform::file_identity& identity) const
{
    return std::any_of(printed_to_.begin(), printed_to_.end(),
                       [&](const std::optional<platform::file_identity>& printed) { return printed == identity; });
}

bool run_files::is_read_or_printed_to(const platform::file_identity& identity) const
{
    return is_input(identity) || is_printed_to(identity);
}

bool run_files::would_be_read(const std::string& target, const std::string& data_directory)
{
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (!is_data_file_name(std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1)))
        return false;
    const std::optional<platform::file_identity> data = platform::identity_of_named_file(data_directory.c_str());
    return data && data == platform::identity_of_named_file(directory.c_str());
}

bool run_files::is_written(std::FILE* input) const
{
    const bool any_written = export_ || std::any_of(printed_to_.begin(), printed_to_.end(),
                                                    [](const auto& printed) { return printed.has_value(); });
    if (!any_written)
        return false;
    const std::optional<platform::file_identity> identity = regular_file_of(input);
    return identity && ((export_ && *export_ == *identity) || is_printed_to(*identity));
}

#include "run/run_files.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>

#include "platform/memory.h"
#include "run/data_paths.h"
#include "run/run_driver.h"

namespace {

// Enough for every master a data directory holds (255 securities and the header).
constexpr std::size_t FIRST_KEPT_RECORDS = 256;

std::optional<platform::file_identity> regular_file_of(std::FILE* stream)
{
    const std::optional<platform::file_identity> identity = platform::identity_of(stream);
    if (identity && identity->regular_file)
        return identity;
    return std::nullopt;
}

} // namespace

master_read_result master_records::next(unsigned char (&record_image)[MASTER_RECORD_SIZE], master_entry& entry)
{
    if (taken_ < size_) {
        const std::size_t size = std::min(MASTER_RECORD_SIZE, size_ - taken_);
        std::memcpy(record_image, bytes_.get() + taken_, size);
        taken_ += size;
        entry_of_record(record_image, size, entry);
        return master_read_result::entry;
    }
    switch (after_) {
    case after_kept::end:
        return master_read_result::end;
    case after_kept::error:
        return master_read_result::error;
    case after_kept::stream:
        break;
    }
    return read_master_entry(master_, record_image, entry);
}

bool master_records::grow()
{
    const std::size_t capacity =
        std::min(capacity_ == 0 ? FIRST_KEPT_RECORDS * MASTER_RECORD_SIZE : 2 * capacity_,
                 MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE);
    platform::obtained_array<unsigned char> bytes = platform::obtain_array<unsigned char>(capacity);
    if (!bytes)
        return false;
    if (size_ > 0)
        std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
}

bool master_records::read(std::FILE* master)
{
    master_ = master;
    if (!skip_master_header(master)) {
        after_ = after_kept::error;
        return true;
    }
    // Record by record, as the walk read them before: a read that fails gives no record
    // of the bytes it moved, and the records before it are walked.
    for (;;) {
        if (capacity_ - size_ < MASTER_RECORD_SIZE) {
            if (capacity_ == MAX_KEPT_MASTER_RECORDS * MASTER_RECORD_SIZE) {
                after_ = after_kept::stream;
                return true;
            }
            if (!grow())
                return false;
        }
        const std::size_t got = std::fread(bytes_.get() + size_, 1, MASTER_RECORD_SIZE, master);
        if (std::ferror(master)) {
            after_ = after_kept::error;
            return true;
        }
        if (got == 0) {
            after_ = after_kept::end;
            return true;
        }
        size_ += got;
    }
}

run_files::run_files(std::FILE* console) : given_console_(console), console_(console) {}

run_files::check_result run_files::check(std::FILE* master, const std::string& data_directory,
                                         platform::directory_names& names)
{
    std::size_t slot = 0;
    for (std::FILE* stream : {stdout, stderr, given_console_})
        printed_to_[slot++] = regular_file_of(stream);
    if (const std::optional<platform::file_identity> exported = platform::identity_of_named_file(EXPORT_FILE_NAME);
        exported && exported->regular_file)
        export_ = exported;

    check_result result = check_result::passed;
    if (master != nullptr) {
        master_ = platform::identity_of(master);
        if (const std::optional<platform::file_identity> identity = regular_file_of(master)) {
            inputs_[input_count_++] = *identity;
            // Read, its own lines would come back to it as records, without end.
            if (is_printed_to(*identity))
                result = check_result::console_is_master;
        }
        if (result == check_result::passed && !records_.read(master))
            result = check_result::out_of_memory;
        try {
            if (result == check_result::passed && !resolve_security_files(data_directory, names))
                result = check_result::lacks_resources;
        } catch (const std::bad_alloc&) {
            result = check_result::out_of_memory;
        }
    }
    choose_console();
    return result;
}

bool run_files::resolve_security_files(const std::string& data_directory, platform::directory_names& names)
{
    std::bitset<256> named;
    for (std::size_t at = 0; at < records_.size_; at += MASTER_RECORD_SIZE)
        named[records_.bytes_[at]] = true;
    // The records past the kept ones are read only by the walk, after the export was
    // emptied: any file number may come among them.
    if (records_.after_ == master_records::after_kept::stream)
        named.set();
    for (unsigned file_number = 0; file_number < named.size(); ++file_number) {
        if (!named[file_number])
            continue;
        const std::string price_data_path = price_data_path_of(data_directory, file_number);
        bool regular = false;
        bool field_definitions_regular = false;
        if (!add_input(price_data_path, names, regular) ||
            !add_input(field_definition_path_of(price_data_path), names, field_definitions_regular))
            return false;
        regular_price_files_[file_number] = regular;
    }
    return true;
}

bool run_files::add_input(const std::string& path, platform::directory_names& names, bool& regular)
{
    platform::open_failure failure;
    const std::optional<platform::file_identity> identity = platform::identity_of_data_file(path, names, failure);
    regular = identity && identity->regular_file;
    if (regular)
        inputs_[input_count_++] = *identity;
    if (failure != platform::open_failure::lack_of_resources)
        return true; // a file that is not there now is checked when it is opened
    unresolved_path_ = path;
    return false;
}

void run_files::choose_console()
{
    const auto may_print_to = [this](std::FILE* stream) {
        const std::optional<platform::file_identity> identity = regular_file_of(stream);
        return !identity || !(is_input(*identity) || (export_ && *export_ == *identity));
    };
    console_ = may_print_to(given_console_) ? given_console_ : may_print_to(stderr) ? stderr : nullptr;
}

bool run_files::is_input(const platform::file_identity& identity) const
{
    return std::find(inputs_.begin(), inputs_.begin() + static_cast<std::ptrdiff_t>(input_count_), identity) !=
           inputs_.begin() + static_cast<std::ptrdiff_t>(input_count_);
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

#include "run/run_driver.h"

#include <string>
#include <string_view>

#include "export/export_writer.h"
#include "metastock/case_insensitive_open.h"
#include "metastock/field_definitions.h"
#include "metastock/master_file.h"
#include "metastock/price_data.h"
#include "run/messages.h"

namespace {

constexpr int SUCCESS_EXIT_STATUS = 0;

void print_line(std::FILE* console, std::string_view text, std::string_view argument = {})
{
    std::fwrite(text.data(), 1, text.size(), console);
    // An empty view may hold a null pointer, which fwrite must never get, even for 0 bytes.
    if (!argument.empty())
        std::fwrite(argument.data(), 1, argument.size(), console);
    std::fputc('\n', console);
}

std::string master_path_of(const std::string& data_directory)
{
    return data_directory + "/master";
}

std::string price_data_path_of(const std::string& data_directory, unsigned file_number)
{
    return data_directory + "/F" + std::to_string(file_number) + ".DAT";
}

enum class security_outcome { done, fatal };

// One security after its heading lines: its price data file, its field definitions and
// its quote lines. Sets `status` to FATAL_EXIT_STATUS where data was lost.
security_outcome export_security(const std::string& data_directory, const master_entry& entry,
                                 export_writer& out, std::FILE* console, int& status)
{
    // The path is built afresh for every security: reading the field definitions turns
    // it into the F<n>.DOP path in place.
    std::string path = price_data_path_of(data_directory, entry.file_number);
    std::FILE* price_data = open_ignoring_case(path, "rb");
    if (price_data == nullptr) {
        print_line(console, message::CANNOT_OPEN, path);
        return security_outcome::done;
    }
    const std::string price_data_path = path;
    field_layout layout;
    const field_layout_status found = read_field_layout(path, layout);
    if (found != field_layout_status::found) {
        std::fclose(price_data);
        if (found == field_layout_status::cannot_open) {
            print_line(console, message::CANNOT_OPEN, path);
            return security_outcome::done;
        }
        print_line(console, message::NO_DATE_AND_CLOSE);
        status = FATAL_EXIT_STATUS;
        return security_outcome::fatal;
    }
    const price_data_result result = export_price_data(price_data, layout, out);
    std::fclose(price_data);
    switch (result) {
    case price_data_result::complete:
        return security_outcome::done;
    case price_data_result::read_error:
        print_line(console, message::CANNOT_READ, price_data_path);
        status = FATAL_EXIT_STATUS;
        return security_outcome::done;
    case price_data_result::out_of_memory:
        print_line(console, message::NOT_ENOUGH_MEMORY_FOR_RECORDS, price_data_path);
        break;
    case price_data_result::write_error:
        print_line(console, message::CANNOT_WRITE_EXPORT);
        break;
    }
    status = FATAL_EXIT_STATUS;
    return security_outcome::fatal;
}

// Walks the master records from record 1 until the file ends, a read fails or a
// security's step is fatal.
void walk_master(std::FILE* master, const std::string& master_path,
                 const std::string& data_directory, export_writer& out, std::FILE* console,
                 int& status)
{
    unsigned char record_image[MASTER_RECORD_SIZE];
    master_entry entry;
    for (long long record_number = 1;; ++record_number) {
        const master_read_result read = read_master_entry(master, record_image, record_number, entry);
        if (read == master_read_result::end)
            return;
        if (read == master_read_result::error) {
            print_line(console, message::CANNOT_READ, master_path);
            status = FATAL_EXIT_STATUS;
            return;
        }
        out.write_security_lines(entry.issue_name, entry.symbol);
        if (out.failed()) {
            print_line(console, message::CANNOT_WRITE_EXPORT);
            status = FATAL_EXIT_STATUS;
            return;
        }
        print_line(console, message::PROCESSING, entry.issue_name);
        if (export_security(data_directory, entry, out, console, status) == security_outcome::fatal)
            return;
    }
}

} // namespace

int run_conversion(const char* data_directory_argument, std::FILE* console)
{
    // Without an argument the directory is what a C library prints for a null string.
    const std::string data_directory = data_directory_argument ? data_directory_argument : "(null)";
    const std::string master_path = master_path_of(data_directory);
    std::FILE* master = open_ignoring_case(master_path, "rb");
    if (master == nullptr) {
        print_line(console, message::CANNOT_OPEN_MASTER, master_path);
        return FATAL_EXIT_STATUS;
    }
    // Binary: the line ends are CR LF on every platform, made by the writer itself.
    std::FILE* export_file = std::fopen(EXPORT_FILE_NAME, "wb");
    if (export_file == nullptr) {
        std::fclose(master);
        print_line(console, message::CANNOT_CREATE_EXPORT);
        return FATAL_EXIT_STATUS;
    }
    int status = SUCCESS_EXIT_STATUS;
    export_writer out(export_file);
    walk_master(master, master_path, data_directory, out, console, status);
    std::fclose(master);
    const bool write_failed_before = out.failed();
    if (!out.close() && !write_failed_before) {
        print_line(console, message::CANNOT_WRITE_EXPORT);
        status = FATAL_EXIT_STATUS;
    }
    std::fflush(console);
    return status;
}

#include "metastock/master_file.h"

#include <climits>
#include <cstring>

namespace {

constexpr std::size_t ISSUE_NAME_OFFSET = 7;
constexpr std::size_t SYMBOL_OFFSET = 36;

bool seek_to_record(std::FILE* master, long long record_number)
{
    const long long offset = record_number * static_cast<long long>(MASTER_RECORD_SIZE);
    if (record_number < 0 || offset > LONG_MAX)
        return false;
    return std::fseek(master, static_cast<long>(offset), SEEK_SET) == 0;
}

} // namespace

std::string_view trim_trailing_blanks(unsigned char (&record_image)[MASTER_RECORD_SIZE],
                                      std::size_t start)
{
    std::size_t end = start;
    while (end < MASTER_RECORD_SIZE && record_image[end] != 0)
        ++end;
    std::size_t cut = end;
    while (cut > start + 1 && record_image[cut - 1] == ' ')
        --cut;
    // A text of spaces only keeps its first space, so the loop stops there.
    if (cut < MASTER_RECORD_SIZE)
        record_image[cut] = 0;
    return {reinterpret_cast<const char*>(record_image + start), cut - start};
}

master_read_result read_master_entry(std::FILE* master,
                                     unsigned char (&record_image)[MASTER_RECORD_SIZE],
                                     long long record_number, master_entry& entry)
{
    // A failed positioning is left to the read: past the end it gives no byte.
    seek_to_record(master, record_number);
    const std::size_t got = std::fread(record_image, 1, MASTER_RECORD_SIZE, master);
    if (std::ferror(master))
        return master_read_result::error;
    if (got == 0)
        return master_read_result::end;
    // A final record cut short: what was not read counts as NUL, so nothing of the
    // record before shows through.
    std::memset(record_image + got, 0, MASTER_RECORD_SIZE - got);

    entry.file_number = record_image[0];
    // The issue name is cut first: where it runs on into the symbol's bytes, its cut
    // shortens the symbol too.
    entry.issue_name = trim_trailing_blanks(record_image, ISSUE_NAME_OFFSET);
    entry.symbol = trim_trailing_blanks(record_image, SYMBOL_OFFSET);
    return master_read_result::entry;
}

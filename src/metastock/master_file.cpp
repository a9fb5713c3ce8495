#include "metastock/master_file.h"

#include <cstring>

namespace {

constexpr std::size_t ISSUE_NAME_OFFSET = 7;
constexpr std::size_t SYMBOL_OFFSET = 36;

} // namespace

std::string_view trim_trailing_blanks(unsigned char (&record_image)[MASTER_RECORD_SIZE], std::size_t start)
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

bool skip_master_header(byte_source& master)
{
    unsigned char header[MASTER_RECORD_SIZE];
    master.read(header);
    return !master.failed();
}

master_read_result read_master_entry(byte_source& master, unsigned char (&record_image)[MASTER_RECORD_SIZE],
                                     master_entry& entry)
{
    const std::size_t got = master.read(record_image);
    if (master.failed())
        return master_read_result::error;
    if (got == 0)
        return master_read_result::end;
    entry_of_record(record_image, got, entry);
    return master_read_result::entry;
}

void entry_of_record(unsigned char (&record_image)[MASTER_RECORD_SIZE], std::size_t size, master_entry& entry)
{
    // A final record cut short: what was not read counts as NUL, so nothing of the
    // record before shows through.
    std::memset(record_image + size, 0, MASTER_RECORD_SIZE - size);

    entry.file_number = record_image[0];
    // The issue name is cut first: where it runs on into the symbol's bytes, its cut
    // shortens the symbol too.
    entry.issue_name = trim_trailing_blanks(record_image, ISSUE_NAME_OFFSET);
    entry.symbol = trim_trailing_blanks(record_image, SYMBOL_OFFSET);
}

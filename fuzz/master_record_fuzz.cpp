// Master record reader on arbitrary bytes taken as a whole master file: every record
// from 1 gives an entry until the bytes run out, and each entry's texts are cut from
// its own record as the reader's contract says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "metastock/byte_source.h"
#include "metastock/master_file.h"

namespace {

constexpr std::size_t ISSUE_NAME_START = 7;
constexpr std::size_t SYMBOL_START = 36;

// Checks a text against the record's bytes as read (`raw`, NUL beyond the file's end):
// it lies in the image at `start`, is a prefix of the raw bytes there, and only spaces
// were cut from the raw text (which ends at its first NUL or the record's end).
void check_text(std::string_view text, const unsigned char (&image)[MASTER_RECORD_SIZE],
                const unsigned char (&raw)[MASTER_RECORD_SIZE], std::size_t start, std::size_t longest,
                bool cut_by_the_issue_name = false)
{
    const auto* begin = reinterpret_cast<const char*>(image);
    FUZZ_CHECK(text.data() == begin + start);
    FUZZ_CHECK(text.size() <= MASTER_RECORD_SIZE - start);
    FUZZ_CHECK(text.size() <= longest);
    FUZZ_CHECK(std::memcmp(text.data(), raw + start, text.size()) == 0);
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);
    if (!text.empty() && text.back() == ' ')
        FUZZ_CHECK(text == " ");
    for (std::size_t at = start + text.size(); at < MASTER_RECORD_SIZE && raw[at] != 0; ++at)
        FUZZ_CHECK(raw[at] == ' ');
    // A text of spaces is kept as one space, not cut to nothing; only the issue name's
    // own cut, where it runs on to the symbol's first byte, leaves the symbol empty.
    if (text.empty())
        FUZZ_CHECK(raw[start] == 0 || cut_by_the_issue_name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    memory_bytes master(bytes);
    unsigned char image[MASTER_RECORD_SIZE];
    master_entry entry;
    FUZZ_CHECK(skip_master_header(master));
    const std::size_t records = (size + MASTER_RECORD_SIZE - 1) / MASTER_RECORD_SIZE;
    for (std::size_t record = 1;; ++record) {
        const master_read_result result = read_master_entry(master, image, entry);
        FUZZ_CHECK(result != master_read_result::error);
        if (record >= records) {
            FUZZ_CHECK(result == master_read_result::end);
            break;
        }
        FUZZ_CHECK(result == master_read_result::entry);
        unsigned char raw[MASTER_RECORD_SIZE] = {};
        const std::size_t offset = record * MASTER_RECORD_SIZE;
        std::memcpy(raw, data + offset, std::min(MASTER_RECORD_SIZE, size - offset));
        FUZZ_CHECK(entry.file_number == raw[0]);
        check_text(entry.issue_name, image, raw, ISSUE_NAME_START, 46);
        check_text(entry.symbol, image, raw, SYMBOL_START, 17,
                   entry.issue_name.size() == SYMBOL_START - ISSUE_NAME_START);
    }
    // Reading again from the start gives the same first entry: nothing of a record
    // depends on what was read before it.
    if (records > 1) {
        unsigned char again[MASTER_RECORD_SIZE];
        master_entry first;
        memory_bytes from_the_start(bytes);
        FUZZ_CHECK(skip_master_header(from_the_start));
        FUZZ_CHECK(read_master_entry(from_the_start, again, first) == master_read_result::entry);
        unsigned char raw[MASTER_RECORD_SIZE] = {};
        std::memcpy(raw, data + MASTER_RECORD_SIZE, std::min(MASTER_RECORD_SIZE, size - MASTER_RECORD_SIZE));
        check_text(first.issue_name, again, raw, ISSUE_NAME_START, 46);
        check_text(first.symbol, again, raw, SYMBOL_START, 17,
                   first.issue_name.size() == SYMBOL_START - ISSUE_NAME_START);
    }
    return 0;
}

// The master file: the list of a data directory's securities.
//
// Records of MASTER_RECORD_SIZE bytes from offset 0; record 0 is a header, read and
// dropped, the first security is record 1. The records are read in order from the
// start of the source and never positioned, so a master that cannot be positioned (a
// named pipe) reads as the same bytes in a regular file. Of a record only byte 0 (the
// file number, naming F<n>.DAT and F<n>.DOP), the issue name from byte 7 and the symbol
// from byte 36 are used; each text ends at its first NUL or at the end of the record. A
// final record cut short still counts; the bytes that were not read count as NUL.
#pragma once

#include <cstdint>
#include <string_view>

#include "metastock/byte_source.h"

inline constexpr std::size_t MASTER_RECORD_SIZE = 53;

// One security. The texts point into the caller's record image and stay valid until
// the next read into it. Trailing spaces are cut, leading ones kept.
struct master_entry {
    std::uint8_t file_number = 0;
    std::string_view issue_name; // at most 46 bytes
    std::string_view symbol;     // at most 17 bytes
};

enum class master_read_result {
    entry, // at least one byte of the record was read; the entry is valid
    end,   // the file ends at or before the record
    error  // reading the file failed
};

// Reads and drops the header record of the master file `master` (at its start). False
// where reading failed; a file that ends inside the header is no failure (the next
// read tells its end).
bool skip_master_header(byte_source& master);

// Reads the next record of `master`, after its header, into `record_image` and derives
// `entry` from it. The end of the file and a read error are told apart; bytes read
// before an error give no entry.
master_read_result read_master_entry(byte_source& master, unsigned char (&record_image)[MASTER_RECORD_SIZE],
                                     master_entry& entry);

// Derives `entry` from a record whose first `size` bytes (1 to MASTER_RECORD_SIZE) are
// in `record_image`, as read_master_entry does after reading them: the bytes after
// them become NUL, then the texts are cut.
void entry_of_record(unsigned char (&record_image)[MASTER_RECORD_SIZE], std::size_t size, master_entry& entry);

// Cuts the trailing spaces (0x20 only) of the text that starts at `start` of the
// record image, writing a NUL after its last non-space byte unless that byte is the
// record's last. A text of spaces only keeps its first; an empty text stays empty.
// Returns the cut text.
std::string_view trim_trailing_blanks(unsigned char (&record_image)[MASTER_RECORD_SIZE], std::size_t start);

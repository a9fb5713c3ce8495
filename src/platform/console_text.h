// What a Windows console window shows for the bytes of a console line (Windows only:
// write_console in platform_windows.cpp shows its lines so). A pure function of the
// bytes and the console's output code page, so that it is checked without a console.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-16 text the console is given for `text` under `code_page`. A well-formed
// UTF-8 sequence is its character. A byte that begins none shows that the bytes from
// it to the next ASCII byte were written in a code page (a master file's names are in
// whatever code page wrote them): they are read whole as the code page reads them, as
// `type` shows the same bytes, never byte by byte, bytes that would be UTF-8 alone
// included. In a double-byte code page (932, 936, 949, 950) a lead byte and the byte
// after it are one character whatever the second byte is alone (ASCII, as the
// backslash of Shift-JIS 0x83 0x5C, or the start of a UTF-8 sequence). A lead byte
// takes the next byte only where the two make a character of the code page, so that
// one at a name's end never swallows the line break or what follows. A byte the code
// page does not read (a lead byte so left alone among them) is U+FFFD.
std::wstring console_text_of(std::string_view text, unsigned code_page);

} // namespace platform

// Field-definition reader on arbitrary bytes: positions stay within the entries counted,
// the text read in blocks gives what it gives whole, and a Ctrl-Z ends the text for good.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "metastock/byte_source.h"
#include "metastock/field_definitions.h"

namespace {

bool same_layout(const field_layout& a, const field_layout& b)
{
    return a.field_count == b.field_count && a.date_position == b.date_position && a.close_position == b.close_position;
}

bool valid_position(std::int64_t position, std::int64_t field_count)
{
    return position == -1 || (position >= 0 && position < field_count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const field_layout layout = parse_field_definitions(text);
    FUZZ_CHECK(layout.field_count >= 0);
    // An entry takes at least 7 bytes: "N",0,0
    FUZZ_CHECK(layout.field_count <= static_cast<std::int64_t>(size / 7));
    FUZZ_CHECK(valid_position(layout.date_position, layout.field_count));
    FUZZ_CHECK(valid_position(layout.close_position, layout.field_count));
    FUZZ_CHECK(layout.has_date_and_close() == (layout.date_position >= 0 && layout.close_position >= 0));

    // Inputs past 4096 bytes cross a block boundary.
    memory_bytes file(text);
    unsigned char block[4096];
    const field_layout from_file = parse_field_definitions(file, block);
    FUZZ_CHECK(same_layout(layout, from_file));

    const void* ctrl_z = size == 0 ? nullptr : std::memchr(data, 0x1A, size);
    if (ctrl_z != nullptr) {
        const std::size_t before = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ctrl_z) - data);
        FUZZ_CHECK(same_layout(layout, parse_field_definitions(text.substr(0, before))));
    }
    return 0;
}

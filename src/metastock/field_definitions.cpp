#include "metastock/field_definitions.h"

namespace {

constexpr int END_OF_TEXT = -1;
constexpr unsigned char CTRL_Z = 0x1A;

// The bytes of a field-definition text with one byte of look-ahead, from memory or
// from a file read in blocks. The end of the file, a read error and a Ctrl-Z all end
// the text, for good.
class definition_text {
public:
    explicit definition_text(std::string_view text)
        : next_(reinterpret_cast<const unsigned char*>(text.data())), end_(next_ + text.size())
    {
    }
    definition_text(byte_source& file, std::span<unsigned char> block) : file_(&file), block_(block) {}

    int peek()
    {
        if (next_ == end_ && !refill())
            return END_OF_TEXT;
        if (*next_ == CTRL_Z) {
            ended_ = true;
            return END_OF_TEXT;
        }
        return *next_;
    }

    void advance() { ++next_; }

private:
    bool refill()
    {
        if (file_ == nullptr || ended_)
            return false;
        const std::size_t got = file_->read(block_);
        // A block read short is the last: the file ended, or a read failed and the bytes
        // after the failure would be spliced onto those before it.
        ended_ = got < block_.size();
        if (got == 0)
            return false;
        next_ = block_.data();
        end_ = next_ + got;
        return true;
    }

    byte_source* file_ = nullptr;
    const unsigned char* next_ = nullptr;
    const unsigned char* end_ = nullptr;
    bool ended_ = false;
    std::span<unsigned char> block_;
};

bool is_white_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool accept(definition_text& text, char expected)
{
    if (text.peek() != static_cast<unsigned char>(expected))
        return false;
    text.advance();
    return true;
}

void skip_white_space(definition_text& text)
{
    while (is_white_space(text.peek()))
        text.advance();
}

// White space, an optional sign, then one or more digits; the value is never used.
bool read_number(definition_text& text)
{
    skip_white_space(text);
    const int c = text.peek();
    if (c == '+' || c == '-')
        text.advance();
    if (!is_digit(text.peek()))
        return false;
    while (is_digit(text.peek()))
        text.advance();
    return true;
}

// A name is held whole up to FIELD_NAME_BUFFER_SIZE - 1 bytes; of a longer one only
// its length is kept, which is enough to tell it is neither DATE nor CLOSE.
struct field_name {
    char bytes[FIELD_NAME_BUFFER_SIZE - 1];
    // 64 bits also where size_t has 32: a name of 2^32 bytes and then CLOSE must not
    // count as 5 bytes long, its last five written over the first.
    std::uint64_t length = 0;

    bool is(std::string_view word) const
    {
        return length == word.size() && std::string_view(bytes, static_cast<std::size_t>(length)) == word;
    }
};

// One or more bytes up to (not including) the next double quote.
bool read_name(definition_text& text, field_name& name)
{
    name.length = 0;
    for (int c = text.peek(); c != '"'; c = text.peek()) {
        if (c == END_OF_TEXT)
            return false;
        if (name.length < sizeof name.bytes)
            name.bytes[name.length] = static_cast<char>(c);
        ++name.length;
        text.advance();
    }
    return name.length > 0;
}

// "NAME",number,number and the white space after it; false at the first element that
// does not match.
bool read_entry(definition_text& text, field_name& name)
{
    if (!accept(text, '"') || !read_name(text, name) || !accept(text, '"'))
        return false;
    if (!accept(text, ',') || !read_number(text) || !accept(text, ',') || !read_number(text))
        return false;
    skip_white_space(text);
    return true;
}

field_layout parse(definition_text& text)
{
    field_layout layout;
    field_name name;
    while (read_entry(text, name)) {
        const std::int64_t position = layout.field_count++;
        if (name.is("CLOSE"))
            layout.close_position = position;
        if (name.is("DATE"))
            layout.date_position = position;
    }
    return layout;
}

} // namespace

field_layout parse_field_definitions(std::string_view text)
{
    definition_text source(text);
    return parse(source);
}

field_layout parse_field_definitions(byte_source& file, std::span<unsigned char> block)
{
    definition_text source(file, block);
    return parse(source);
}

field_layout_status read_field_layout(byte_source& file, std::span<unsigned char> block, field_layout& layout)
{
    layout = parse_field_definitions(file, block);
    if (file.failed())
        return field_layout_status::read_error;
    return layout.has_date_and_close() ? field_layout_status::found : field_layout_status::no_date_and_close;
}

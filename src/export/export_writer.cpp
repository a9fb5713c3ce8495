#include "export/export_writer.h"

#include <cstring>

#include "export/number_format.h"

export_writer::export_writer(std::FILE* file)
    : file_(file), buffer_(new char[BUFFER_SIZE])
{
    // The writer does its own buffering; the stream's would only copy each block once more.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

export_writer::~export_writer()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void export_writer::write_security_lines(std::string_view issue_name, std::string_view symbol)
{
    append_translated("S ");
    append_translated(issue_name);
    append_translated("\nT ");
    append_translated(symbol);
    append_translated("\n");
}

void export_writer::append_quote_line(float date, float close)
{
    char* out = buffer_.get() + used_;
    *out++ = 'Q';
    *out++ = ' ';
    // The date with 0 decimals in width 6, a space, the close with 6 decimals.
    out = append_quote_numbers(out, date, close);
    *out++ = '\r';
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.get());
}

// Every LF becomes CR LF, whether it ends a line or stands inside a text; no other
// byte changes, so a CR in a text stays as it is.
void export_writer::append_translated(std::string_view text)
{
    for (const char c : text) {
        if (capacity_left() < 2)
            flush();
        if (c == '\n')
            buffer_[used_++] = '\r';
        buffer_[used_++] = c;
    }
}

void export_writer::flush()
{
    if (!failed_ && used_ > 0 && std::fwrite(buffer_.get(), 1, used_, file_) != used_)
        failed_ = true;
    used_ = 0;
}

bool export_writer::close()
{
    if (file_ == nullptr)
        return !failed_;
    flush();
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

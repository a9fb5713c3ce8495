#include "export/export_writer.h"

#include <cstring>
#include <new>

#include "export/number_format.h"

namespace {

constexpr unsigned DATE_DECIMALS = 0;
constexpr unsigned DATE_WIDTH = 6;
constexpr unsigned CLOSE_DECIMALS = 6;
constexpr unsigned CLOSE_WIDTH = 0;

} // namespace

export_writer::export_writer()
    : buffer_(new (std::nothrow) char[BUFFER_SIZE]), capacity_(buffer_ ? BUFFER_SIZE : 0), failed_(!buffer_)
{
}

export_writer::export_writer(std::FILE* file) : export_writer() { start(file); }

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
    out = append_fixed_binary32<DATE_DECIMALS, DATE_WIDTH>(out, date);
    *out++ = ' ';
    out = append_fixed_binary32<CLOSE_DECIMALS, CLOSE_WIDTH>(out, close);
    *out++ = '\r';
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.get());
}

// Every LF becomes CR LF, whether it ends a line or stands inside a text; no other
// byte changes, so a CR in a text stays as it is.
void export_writer::append_translated(std::string_view text)
{
    for (const char c : text) {
        if (capacity_left() < 2) {
            flush();
            if (failed_)
                return;
        }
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

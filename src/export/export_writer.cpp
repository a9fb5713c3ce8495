#include "export/export_writer.h"

#include <cstring>
#include <new>

#include "export/number_format.h"

export_writer::export_writer()
    : buffer_(new (std::nothrow) char[BUFFER_SIZE]), spare_(new (std::nothrow) char[BUFFER_SIZE]),
      capacity_(buffer_ && spare_ ? BUFFER_SIZE : 0), failed_(capacity_ == 0)
{
}

export_writer::export_writer(std::FILE* file) : export_writer() { start(file); }

void export_writer::start(std::FILE* file)
{
    file_ = file;
    if (failed_)
        return;
    try {
        thread_ = std::thread(&export_writer::write_blocks, this);
    } catch (...) {
        // No thread (std::system_error, or no memory for its state): the caller's thread
        // writes each block itself, which only costs the overlap.
    }
}

export_writer::~export_writer()
{
    stop_thread();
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

// As many lines at a time as fit in the block even at their longest; the block is handed
// over when not one more would fit, so blocks end where they would line by line.
void export_writer::write_quote_lines(const quote_values* lines, std::size_t count)
{
    while (count > 0) {
        const std::size_t room = capacity_left() / QUOTE_LINE_MAX;
        if (room == 0) {
            flush();
            if (failed_)
                return;
            continue;
        }
        const std::size_t taken = room < count ? room : count;
        char* const end = append_quote_lines(buffer_.get() + used_, lines, taken);
        used_ = static_cast<std::size_t>(end - buffer_.get());
        lines += taken;
        count -= taken;
    }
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

// The caller learns of a refused write here, at the hand-over of the block after it:
// waiting for the block before keeps at most one in the writing and makes that moment
// independent of thread timing.
void export_writer::flush()
{
    if (failed_ || used_ == 0) {
        used_ = 0;
        return;
    }
    if (!thread_.joinable()) {
        failed_ = std::fwrite(buffer_.get(), 1, used_, file_) != used_;
        used_ = 0;
        return;
    }
    if (!wait_for_written_block()) {
        failed_ = true;
        used_ = 0;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ = buffer_.get();
        pending_bytes_ = used_;
    }
    changed_.notify_all();
    buffer_.swap(spare_);
    used_ = 0;
}

bool export_writer::wait_for_written_block()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
    return !write_refused_;
}

void export_writer::write_blocks()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
        if (pending_ == nullptr)
            return;
        const char* const block = pending_;
        const std::size_t bytes = pending_bytes_;
        lock.unlock();
        // Through the stream, as every other write of the export. No block follows a
        // refused one: flush() hands over none once the block before it was refused.
        const bool written = std::fwrite(block, 1, bytes, file_) == bytes;
        lock.lock();
        if (!written)
            write_refused_ = true;
        pending_ = nullptr;
        changed_.notify_all();
    }
}

// Lets the thread write the block it holds, then ends it.
void export_writer::stop_thread()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool export_writer::close()
{
    if (file_ == nullptr)
        return !failed_;
    flush();
    if (thread_.joinable() && !wait_for_written_block())
        failed_ = true;
    stop_thread();
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// A file the run reads: opened by name in the data directory (in either letter case),
// closed however the run leaves it (a path that cannot be allocated throws
// std::bad_alloc past it), its bytes read through the system seam as a byte_source.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "metastock/byte_source.h"
#include "platform/data_directory.h"
#include "platform/system.h"

class input_file final : public byte_source {
public:
    explicit input_file(platform::system& system) noexcept : system_(system) {}
    ~input_file() override
    {
        // Nothing of an input is lost by a close that fails: what was read stands.
        if (handle_ != platform::NO_HANDLE)
            system_.close(handle_);
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Opens `name` of `directory` for reading from its start to its end.
    platform::status open(platform::data_directory& directory, std::string_view name)
    {
        return directory.open_to_read(name, platform::reading::in_sequence, handle_);
    }

    platform::native_handle handle() const { return handle_; }

    // Reads until `into` is full, the file ends or a read fails, each read as large as
    // what is left: a pipe gives what it holds, and the next read waits for more.
    std::size_t read(std::span<unsigned char> into) override
    {
        std::size_t filled = 0;
        while (filled < into.size() && !ended_ && !failed_) {
            std::size_t got = 0;
            const platform::status read = system_.read(handle_, into.subspan(filled), got);
            if (read.ok())
                filled += got;
            else if (read.kind == platform::outcome::end)
                ended_ = true;
            else
                failed_ = true;
        }
        return filled;
    }

    bool failed() const override { return failed_; }

private:
    platform::system& system_;
    platform::native_handle handle_ = platform::NO_HANDLE;
    bool ended_ = false;
    bool failed_ = false;
};

// A byte source over an open stream of the run's, until its input files read through
// the system seam. fread fills what it is given unless the file ended or a read
// failed, and the stream's error indicator tells which.
#pragma once

#include <cstdio>

#include "metastock/byte_source.h"

class stream_bytes final : public byte_source {
public:
    explicit stream_bytes(std::FILE* stream) : stream_(stream) {}

    std::size_t read(std::span<unsigned char> into) override
    {
        return std::fread(into.data(), 1, into.size(), stream_);
    }

    bool failed() const override { return std::ferror(stream_) != 0; }

private:
    std::FILE* stream_;
};

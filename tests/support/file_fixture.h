// Streams for the platform's tests, closed on destruction, and the whole content of
// one. The readers' tests take their bytes from memory (metastock/byte_source.h).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// Everything in `file`, from its start.
inline std::string contents_of(std::FILE* file)
{
    std::string bytes;
    std::rewind(file);
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    return bytes;
}

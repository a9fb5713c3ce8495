// Streams for the readers' and the platform's tests: a temporary file holding given
// bytes, and the whole content of an open stream, each closed on destruction.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

// A temporary file holding `bytes`, positioned at its start.
inline unique_file file_holding(std::string_view bytes)
{
    unique_file file(std::tmpfile());
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
        std::rewind(file.get());
    }
    return file;
}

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

// Checks of the fuzz targets. A broken invariant must end the process loudly, so that
// libFuzzer keeps the input and the replay under CTest fails, in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,        \
                         #condition);                                                    \
            std::abort();                                                                \
        }                                                                                \
    } while (false)

// An in-memory stream over `size` bytes for the readers that take a FILE*. fmemopen
// refuses an empty buffer on some C libraries, so empty input gets an empty tmpfile.
inline std::FILE* open_bytes(const unsigned char* data, std::size_t size)
{
    if (size == 0)
        return std::tmpfile();
    return fmemopen(const_cast<unsigned char*>(data), size, "rb");
}

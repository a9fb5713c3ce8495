// Where the readers take their bytes from: a file of the run (through the system seam,
// run/input_file.h) or memory (memory_bytes, for the readers' own tests). One way out:
// every read fills what it is given up to the source's end, and tells through failed()
// whether the source ended or a read failed. A failed read is never the end of a file:
// the bytes after it would be spliced onto those before it, so nothing more is read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

class byte_source {
public:
    virtual ~byte_source() = default;

    // Fills `into` from the next bytes and returns how many it holds: fewer than
    // into.size() only where the source ended or a read failed (failed() tells which);
    // nothing after either.
    virtual std::size_t read(std::span<unsigned char> into) = 0;

    // True once a read has failed (as opposed to the source ending).
    virtual bool failed() const = 0;
};

// The bytes of a text in memory, which outlives the source; `fail_after` (where set)
// makes the read that reaches that offset fail there, after the bytes before it.
class memory_bytes final : public byte_source {
public:
    explicit memory_bytes(std::string_view bytes, std::size_t fail_after = NEVER)
        : bytes_(bytes.substr(0, std::min(bytes.size(), fail_after))), fails_(fail_after <= bytes.size())
    {
    }

    std::size_t read(std::span<unsigned char> into) override
    {
        if (failed_)
            return 0;
        const std::size_t moved = std::min(into.size(), bytes_.size() - at_);
        if (moved > 0)
            std::memcpy(into.data(), bytes_.data() + at_, moved);
        at_ += moved;
        if (moved < into.size() && fails_)
            failed_ = true;
        return moved;
    }

    bool failed() const override { return failed_; }

    static constexpr std::size_t NEVER = static_cast<std::size_t>(-1);

private:
    std::string_view bytes_;
    bool fails_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

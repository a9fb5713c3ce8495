#include "export/export_job.h"

#include <algorithm>
#include <cassert>
#include <cstring>

bool export_job::obtain(platform::system& system)
{
    area_ = platform::obtain_array<unsigned char>(system, AREA_BYTES);
    pieces_ = platform::obtain_array<piece>(system, PIECES);
    output_ = platform::obtain_array<char>(system, FRONT_BYTES + OUTPUT_BYTES);
    if (area_ && pieces_ && output_)
        return true;
    release();
    return false;
}

void export_job::release()
{
    area_.reset();
    pieces_.reset();
    output_.reset();
}

void export_job::clear() { area_used_ = piece_count_ = lines_ = text_bytes_ = output_bytes_ = 0; }

namespace {

bool same_layout(const record_layout& a, const record_layout& b)
{
    return a.record_bytes == b.record_bytes && a.date_offset == b.date_offset && a.close_offset == b.close_offset;
}

} // namespace

// Whether bytes of `layout` added now extend the last piece: it is of that layout and
// ends where the area's free part begins.
bool export_job::continues(const record_layout& layout) const
{
    return piece_count_ > 0 && pieces_[piece_count_ - 1].end == area_used_ &&
           same_layout(pieces_[piece_count_ - 1].layout, layout);
}

// The piece that bytes of `layout` added now go to: the last one where they continue
// it, else a new one. Needs continues(layout) or a piece left.
export_job::piece& export_job::open_piece(const record_layout& layout)
{
    if (continues(layout))
        return pieces_[piece_count_ - 1];
    assert(piece_count_ < PIECES);
    pieces_[piece_count_] = {area_used_, area_used_, layout};
    return pieces_[piece_count_++];
}

std::size_t export_job::text_room() const
{
    if (!continues(TEXT) && piece_count_ == PIECES)
        return 0;
    return std::min(TEXT_BYTES - text_bytes_, area_room());
}

void export_job::add_text(std::string_view text)
{
    assert(text.size() <= text_room());
    if (text.empty())
        return;
    piece& p = open_piece(TEXT);
    std::memcpy(area_.get() + area_used_, text.data(), text.size());
    area_used_ += text.size();
    p.end = area_used_;
    text_bytes_ += text.size();
}

std::span<unsigned char> export_job::record_room(const record_layout& layout)
{
    assert(layout.record_bytes > 0 && layout.record_bytes <= RECORD_BYTES_MAX);
    const std::size_t records = std::min(area_room() / layout.record_bytes, LINES - lines_);
    if (records == 0)
        return {};
    if (!continues(layout) && piece_count_ == PIECES)
        return {};
    return {area_.get() + area_used_, records * layout.record_bytes};
}

void export_job::add_records(const unsigned char* first, std::size_t count, const record_layout& layout)
{
    if (count == 0)
        return;
    const auto begin = static_cast<std::size_t>(first - area_.get());
    assert(begin >= area_used_ && begin + count * layout.record_bytes <= AREA_BYTES);
    assert(lines_ + count <= LINES);
    const std::size_t bytes = count * layout.record_bytes;
    // Records after a gap (a header record dropped before them) begin a piece of their
    // own; where none is left they are moved down to continue the last one.
    if (begin != area_used_ && piece_count_ == PIECES)
        std::memmove(area_.get() + area_used_, first, bytes);
    else
        area_used_ = begin;
    piece& p = open_piece(layout);
    area_used_ += bytes;
    p.end = area_used_;
    lines_ += count;
}

std::span<const char> export_job::format()
{
    char* const start = front_end();
    char* out = start;
    for (const piece& p : std::span(pieces_.get(), piece_count_)) {
        const unsigned char* const bytes = area_.get() + p.begin;
        const std::size_t size = p.end - p.begin;
        if (p.layout.record_bytes != 0) {
            out = append_record_quote_lines(out, bytes, size / p.layout.record_bytes, p.layout.record_bytes,
                                            p.layout.date_offset, p.layout.close_offset);
            continue;
        }
        for (const unsigned char c : std::span(bytes, size)) {
            if (c == '\n')
                *out++ = '\r';
            *out++ = static_cast<char>(c);
        }
    }
    output_bytes_ = static_cast<std::size_t>(out - start);
    return {start, output_bytes_};
}

#include "export/export_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "platform/memory.h"
#include "platform/system.h"

namespace {

// How far ahead of the writes the export's blocks are given (see give_blocks_for):
// writing 104 MB into given blocks took 10.7 ms against 15.7 ms without.
constexpr std::uint64_t BLOCKS_AHEAD_MIN = 1u << 20;
constexpr std::uint64_t BLOCKS_AHEAD_MAX = 32u << 20;

// The export is written in multiples of this, but for its last bytes: writes of 104 MB
// in whole multiples of 64 KiB took 9.0 to 11.0 ms, in jobs of 340,000 bytes 12.9 ms.
constexpr std::size_t WRITE_BLOCK = export_job::FRONT_BYTES;

} // namespace

// Every line has 4 bytes at least ("S " or "T " and a line end), so the bytes carried to
// the next write hold fewer than CARRIED_LINES_MAX lines, as LINES_TAKEN_AFTER_REFUSAL
// counts them.
static_assert(WRITE_BLOCK / 4 <= export_writer::CARRIED_LINES_MAX);

// The jobs, the ring they go through and the file they go to.
struct export_writer::pipeline final : job_ring::work {
    export_job jobs[JOBS];
    std::span<const char> formatted[JOBS]; // each job's bytes, from format to write
    platform::system& system;
    platform::native_handle file = platform::NO_HANDLE; // set by start, before any job is handed over
    std::optional<job_ring> ring;
    // The bytes that reached the file, and how far its blocks were given ahead; only the
    // thread whose turn it is to write uses them.
    std::uint64_t written = 0;
    std::uint64_t given_until = 0;
    std::size_t carried = 0; // bytes not yet written, in front of carried_to
    char* carried_to = nullptr;
    bool refused = false;      // a write was, and nothing is written after it
    bool blocks_ahead = false; // a regular file whose system has not refused the hint

    explicit pipeline(platform::system& files) noexcept : system(files) {}

    bool obtain(unsigned workers);

    void format(std::size_t slot) override { formatted[slot] = jobs[slot].format(); }

    // In whole WRITE_BLOCKs, as every other write of the export:
    // what is left of the job, after what was carried from the jobs before it, is put
    // in front of the next job's bytes and written with them.
    bool write(std::size_t slot) override
    {
        char* const begin = jobs[slot].front_end() - carried;
        const std::size_t bytes = carried + formatted[slot].size();
        const std::size_t whole = bytes / WRITE_BLOCK * WRITE_BLOCK;
        if (whole > 0 && !write_bytes({begin, whole}))
            return false;
        carried = bytes - whole;
        // The next job's slot is free or being filled or formatted, none of which touches
        // its front; with one slot that is this job's own, hence the move.
        carried_to = jobs[(slot + 1) & (ring->slots() - 1)].front_end();
        std::memmove(carried_to - carried, begin + whole, carried);
        return true;
    }

    // The last bytes, where no write was refused.
    bool write_carried() { return !refused && (carried == 0 || write_bytes({carried_to - carried, carried})); }

    bool write_bytes(std::span<const char> bytes)
    {
        if (file == platform::NO_HANDLE)
            return false;
        give_blocks_for(bytes.size());
        std::size_t moved = 0;
        refused = !system.write(file, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, moved).ok();
        written += moved;
        return !refused;
    }

    // Before a write past the blocks given so far, the blocks for it and as many again
    // as the file holds, BLOCKS_AHEAD_MAX at most: few calls for a large export, little
    // set aside for a small one.
    void give_blocks_for(std::size_t bytes)
    {
        if (!blocks_ahead || written + bytes <= given_until)
            return;
        const std::uint64_t ahead = std::clamp<std::uint64_t>(written, BLOCKS_AHEAD_MIN, BLOCKS_AHEAD_MAX);
        const std::uint64_t until = written + bytes + ahead;
        if (system.give_blocks_ahead(file, given_until, until - given_until).ok())
            given_until = until;
        else
            blocks_ahead = false; // refused: the writes claim their blocks as before
    }

    // The blocks given past the end let go; false where the system refused.
    bool trim() { return given_until <= written || system.truncate(file, written).ok(); }
};

// At least one job; then, where memory allows, a second with the workers, and the jobs
// beyond two.
bool export_writer::pipeline::obtain(unsigned workers)
{
    if (!jobs[0].obtain(system))
        return false;
    if (workers == 0 || !jobs[1].obtain(system)) {
        ring.emplace(system, *this, 1, 0);
        return true;
    }
    ring.emplace(system, *this, 2, workers);
    if (ring->slots() == 1) {
        jobs[1].release(); // no worker: the caller alone uses one
        return true;
    }
    std::size_t obtained = 2;
    while (obtained < JOBS && jobs[obtained].obtain(system))
        ++obtained;
    if (obtained == JOBS) {
        ring->widen(JOBS);
        return true;
    }
    while (obtained > 2)
        jobs[--obtained].release(); // the slots are a power of two
    return true;
}

void export_writer::pipeline_deleter::operator()(pipeline* p) const { platform::destroy_and_free<pipeline>()(p); }

export_writer::export_writer(platform::system& system, unsigned workers)
    : pipeline_(platform::obtain<pipeline>(system, system).release())
{
    if (pipeline_ && !pipeline_->obtain(workers))
        pipeline_.reset();
    failed_ = pipeline_ == nullptr;
    if (pipeline_)
        filling_ = &pipeline_->jobs[0];
}

export_writer::export_writer(platform::system& system, platform::native_handle file, unsigned workers,
                             bool regular_file)
    : export_writer(system, workers)
{
    start(file, regular_file);
}

export_writer::~export_writer()
{
    if (pipeline_ == nullptr)
        return;
    pipeline_->ring.reset(); // the jobs handed over are written first
    if (pipeline_->file == platform::NO_HANDLE)
        return;
    pipeline_->write_carried();
    pipeline_->trim();
    pipeline_->system.close(pipeline_->file);
}

bool export_writer::has_buffer() const { return pipeline_ != nullptr; }
std::size_t export_writer::jobs() const { return pipeline_ ? pipeline_->ring->slots() : 0; }
unsigned export_writer::workers() const { return pipeline_ ? pipeline_->ring->workers() : 0; }

void export_writer::start(platform::native_handle file, bool regular_file)
{
    if (pipeline_ == nullptr)
        return; // the caller keeps the file: nothing is ever written to it
    assert(pipeline_->file == platform::NO_HANDLE && "start is called once");
    pipeline_->file = file;
    pipeline_->blocks_ahead = regular_file;
}

// The job being filled goes to the ring; the next one begins where its slot is free.
void export_writer::hand_over()
{
    failed_ = !pipeline_->ring->hand_over();
    filling_ = &pipeline_->jobs[pipeline_->ring->filling()];
    filling_->clear();
}

void export_writer::write_security_lines(std::string_view issue_name, std::string_view symbol)
{
    for (std::string_view text :
         {std::string_view("S "), issue_name, std::string_view("\nT "), symbol, std::string_view("\n")}) {
        while (!text.empty()) {
            if (failed_)
                return;
            const std::size_t room = filling_->text_room();
            if (room == 0) {
                hand_over();
                continue;
            }
            const std::size_t taken = std::min(room, text.size());
            filling_->add_text(text.substr(0, taken));
            text.remove_prefix(taken);
        }
    }
}

std::span<unsigned char> export_writer::record_room(const record_layout& layout)
{
    if (failed_)
        return {};
    std::span<unsigned char> room = filling_->record_room(layout);
    if (room.empty()) {
        hand_over();
        if (failed_)
            return {};
        room = filling_->record_room(layout); // a job begun takes one record at least
    }
    return room;
}

void export_writer::add_records(const unsigned char* first, std::size_t count, const record_layout& layout)
{
    filling_->add_records(first, count, layout);
}

bool export_writer::close()
{
    if (pipeline_ == nullptr || pipeline_->file == platform::NO_HANDLE)
        return !failed_;
    pipeline& p = *pipeline_;
    if (!p.ring->finish(!failed_ && !filling_->empty()) || !p.write_carried())
        failed_ = true;
    // Even after a refusal: a full disk most needs the blocks back.
    if (!p.trim())
        failed_ = true;
    if (!p.system.close(p.file).ok())
        failed_ = true;
    p.file = platform::NO_HANDLE;
    return !failed_;
}

// The ordered job ring with a trivial job: a number put in by the caller, formatted
// into its text, written to a string. Whatever the slots and workers, every job is
// formatted once and written once, in order, one write at a time, and a refused write
// is known at the job fixed by the refusal and the slot count.
#include "export/job_ring.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

namespace {

// Job n holds n; its text is "<n>,". Formatting takes an amount of work that differs
// from job to job, so that workers finish out of order.
class numbered_jobs final : public job_ring::work {
public:
    explicit numbered_jobs(std::size_t refuse_at = SIZE_MAX) : refuse_at_(refuse_at) {}

    std::size_t payload[job_ring::SLOTS_MAX] = {};
    std::string written;
    std::size_t writes = 0;
    std::atomic<unsigned> formats{0};
    bool overlapping_write = false;

    void format(std::size_t slot) override
    {
        volatile std::size_t spin = 0;
        for (std::size_t i = 0; i < (payload[slot] * 7919) % 20000; ++i)
            spin = spin + i;
        text_[slot] = std::to_string(payload[slot]) + ",";
        ++formats;
    }

    bool write(std::size_t slot) override
    {
        if (writing_.exchange(true))
            overlapping_write = true;
        const bool refused = writes++ == refuse_at_;
        if (!refused)
            written += text_[slot];
        writing_ = false;
        return !refused;
    }

private:
    std::size_t refuse_at_;
    std::string text_[job_ring::SLOTS_MAX];
    std::atomic<bool> writing_{false};
};

std::string numbers_to(std::size_t count)
{
    std::string text;
    for (std::size_t n = 0; n < count; ++n)
        text += std::to_string(n) + ",";
    return text;
}

struct ring_shape {
    std::size_t slots;
    unsigned workers;
};

std::string name_of(const ring_shape& shape)
{
    return std::to_string(shape.slots) + "_slots_" + std::to_string(shape.workers) + "_workers";
}

void PrintTo(const ring_shape& shape, std::ostream* out) { *out << name_of(shape); }

class job_ring_shapes : public ::testing::TestWithParam<ring_shape> {};

TEST_P(job_ring_shapes, write_every_job_once_in_order)
{
    constexpr std::size_t JOBS = 3000;
    numbered_jobs jobs;
    job_ring ring(platform::native_system(), jobs, GetParam().slots, GetParam().workers);
    for (std::size_t n = 0; n < JOBS; ++n) {
        jobs.payload[ring.filling()] = n;
        if (n + 1 < JOBS) {
            ASSERT_TRUE(ring.hand_over());
        }
    }
    ASSERT_TRUE(ring.finish(true));
    EXPECT_EQ(jobs.written, numbers_to(JOBS));
    EXPECT_EQ(jobs.formats, JOBS);
    EXPECT_FALSE(jobs.overlapping_write);
}

// The last job filled is left out where finish is told so.
TEST_P(job_ring_shapes, finish_writes_what_was_handed_over)
{
    for (const std::size_t handed_over : {0u, 1u, 5u}) {
        numbered_jobs jobs;
        job_ring ring(platform::native_system(), jobs, GetParam().slots, GetParam().workers);
        for (std::size_t n = 0; n < handed_over; ++n) {
            jobs.payload[ring.filling()] = n;
            ASSERT_TRUE(ring.hand_over());
        }
        jobs.payload[ring.filling()] = 99;
        EXPECT_TRUE(ring.finish(false));
        EXPECT_EQ(jobs.written, numbers_to(handed_over)) << handed_over << " handed over";
    }
}

// The jobs handed over are written when the ring ends without finish.
TEST_P(job_ring_shapes, end_without_finish_writes_what_was_handed_over)
{
    numbered_jobs jobs;
    {
        job_ring ring(platform::native_system(), jobs, GetParam().slots, GetParam().workers);
        for (std::size_t n = 0; n < 7; ++n) {
            jobs.payload[ring.filling()] = n;
            ASSERT_TRUE(ring.hand_over());
        }
    }
    EXPECT_EQ(jobs.written, numbers_to(7));
}

// The refusal of job r's write is known when job r + slots is begun: never sooner, never
// later, whatever the threads do meanwhile; nothing after job r is written.
TEST_P(job_ring_shapes, know_a_refusal_at_the_job_the_slot_count_after_it)
{
    for (const std::size_t refused : {0u, 1u, 2u, 9u, 40u}) {
        SCOPED_TRACE("refused at job " + std::to_string(refused));
        numbered_jobs jobs(refused);
        job_ring ring(platform::native_system(), jobs, GetParam().slots, GetParam().workers);
        const std::size_t known_at = refused + ring.slots();
        std::size_t n = 0;
        for (; n < known_at + 5; ++n) {
            jobs.payload[ring.filling()] = n;
            if (!ring.hand_over())
                break;
        }
        EXPECT_EQ(n + 1, known_at) << "the job begun when the refusal was known";
        EXPECT_FALSE(ring.finish(false));
        EXPECT_EQ(jobs.written, numbers_to(refused));
        EXPECT_EQ(jobs.writes, refused + 1);
    }
}

// A refusal of the last job or of any one before it, known only at the end.
TEST_P(job_ring_shapes, finish_tells_a_refusal_not_yet_known)
{
    numbered_jobs jobs(2);
    job_ring ring(platform::native_system(), jobs, GetParam().slots, GetParam().workers);
    std::size_t n = 0;
    for (; n < 2 + ring.slots() - 1; ++n) {
        jobs.payload[ring.filling()] = n;
        ASSERT_TRUE(ring.hand_over());
    }
    jobs.payload[ring.filling()] = n;
    EXPECT_FALSE(ring.finish(true));
    EXPECT_EQ(jobs.written, numbers_to(2));
}

// The caller alone; one worker (the caller formats too); two and three (it only fills);
// and a ring asked for workers with one slot, which has none.
INSTANTIATE_TEST_SUITE_P(shapes, job_ring_shapes,
                         ::testing::Values(ring_shape{1, 0}, ring_shape{1, 2}, ring_shape{2, 0}, ring_shape{2, 1},
                                           ring_shape{2, 2}, ring_shape{4, 1}, ring_shape{4, 2}, ring_shape{4, 3}),
                         [](const ::testing::TestParamInfo<ring_shape>& info) { return name_of(info.param); });

TEST(job_ring, uses_one_slot_without_workers)
{
    numbered_jobs jobs;
    const job_ring none(platform::native_system(), jobs, 4, 0);
    EXPECT_EQ(none.slots(), 1u);
    EXPECT_EQ(none.workers(), 0u);
    const job_ring some(platform::native_system(), jobs, 4, 2);
    EXPECT_EQ(some.slots(), 4u);
    EXPECT_EQ(some.workers(), 2u);
}

TEST(job_ring, widens_before_the_first_hand_over)
{
    numbered_jobs jobs;
    job_ring ring(platform::native_system(), jobs, 2, 1);
    ring.widen(4);
    EXPECT_EQ(ring.slots(), 4u);
    for (std::size_t n = 0; n < 10; ++n) {
        jobs.payload[ring.filling()] = n;
        ASSERT_TRUE(ring.hand_over());
    }
    ASSERT_TRUE(ring.finish(false));
    EXPECT_EQ(jobs.written, numbers_to(10));
}

} // namespace

// The ring: creation limits, the host-clock anchor, the switch word, and
// frames surviving wrap-around until their slot is reused.
#include "engine/core/render_fixture.h"

#include <time.h>

namespace lumetra::testing {
namespace {

// Checks a ring from creation to reuse of its slots, along with the host clock it is timed by.
// Until it is armed, a ring has no position and ignores shifts; arming ties frame 0 to a host
// time, and positions then follow from the distance to that anchor and the sample rate. The switch
// word is set and read without arming. The wrap-around test adds a writer and an output that share
// the ring, and there the writer must stay within one capacity of the reader.
TEST(RingTest, RefusesImpossibleShapes) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t sampleRate;
        int32_t capacity;
        int64_t totalFrames;
        bool accepted;
    };
    // The channel limit is tested from both sides, 258 accepted and 259 refused, and the smallest
    // ring has 1 for every number.
    const Case cases[] = {
        {"no channels", 0, 48000, 100, 100, false},
        {"259 channels", 259, 48000, 100, 100, false},
        {"no sample rate", 2, 0, 100, 100, false},
        {"no capacity", 2, 48000, 0, 100, false},
        {"empty timeline", 2, 48000, 100, 0, false},
        {"smallest", 1, 1, 1, 1, true},
        {"258 channels", 258, 48000, 100, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingHandle ring(show_ring_new(c.channels, c.sampleRate, c.capacity, c.totalFrames));
        EXPECT_EQ(ring != nullptr, c.accepted);
        if (ring) {
            EXPECT_EQ(show_ring_channels(ring.get()), c.channels);
            EXPECT_EQ(show_ring_capacity(ring.get()), c.capacity);
            EXPECT_EQ(show_ring_total_frames(ring.get()), c.totalFrames);
            // A new ring has anchor 0, which stands for not armed, and word 0, which gives output
            // 0 the show from frame 0.
            EXPECT_EQ(show_ring_anchor(ring.get()), 0u);
            EXPECT_EQ(show_ring_switch_word(ring.get()), 0);
        }
    }
    // There is nothing to compare here: the test passes if freeing a null ring simply returns.
    show_ring_free(nullptr);
}

TEST(RingTest, PositionsRoundHalvesAwayFromTheAnchor) {
    // 1000 frames per second: one frame is exactly 1 000 000 ticks.
    RingHandle ring(show_ring_new(2, 1000, 100, 100));
    // Once the ring is armed, -1 is also an ordinary answer, for the frame just before the anchor,
    // as a case below shows.
    EXPECT_EQ(show_ring_position_at(ring.get(), testAnchor), -1);  // not armed
    EXPECT_EQ(show_ring_position(ring.get()), -1);
    show_ring_arm(ring.get(), testAnchor);
    struct Case {
        int64_t offsetTicks;
        int64_t frame;
    };
    // Halves go away from zero on both sides: 1.5 frames gives 2 and -1.5 gives -2. The last case
    // lies far past the 100-frame timeline and still gives 7000, so positions are not clamped to
    // the show.
    const Case cases[] = {
        {0, 0},
        {499'999, 0},
        {500'000, 1},
        {1'500'000, 2},
        {-499'999, 0},
        {-500'000, -1},
        {-1'500'000, -2},
        {7'000'000'000, 7'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offsetTicks);
        // A negative offset wraps when cast to unsigned, and the addition wraps back, which leaves
        // a time before the anchor.
        EXPECT_EQ(show_ring_position_at(ring.get(), testAnchor + uint64_t(c.offsetTicks)), c.frame);
    }
}

TEST(RingTest, PositionNowFollowsTheHostClock) {
    RingHandle ring(show_ring_new(2, 1000, 100, 100));
    // The clock is read before and after the call, so the position must lie between the two,
    // however long the calls take. The first reading is exactly 2000 frames past the anchor.
    const uint64_t before = show_host_time();
    show_ring_arm(ring.get(), before - 2'000'000'000);  // frame 0 two seconds ago
    const int64_t position = show_ring_position(ring.get());
    const uint64_t after = show_host_time();
    EXPECT_GE(position, show_ring_position_at(ring.get(), before));
    EXPECT_LE(position, show_ring_position_at(ring.get(), after));
    EXPECT_GE(position, 2000);
}

TEST(RingTest, ShiftMovesEveryPositionForward) {
    RingHandle ring(show_ring_new(2, 48000, 100, 100));
    show_ring_shift(ring.get(), 480);
    EXPECT_EQ(show_ring_anchor(ring.get()), 0u);  // not armed: nothing moves

    show_ring_arm(ring.get(), testAnchor);
    show_ring_shift(ring.get(), 480);
    // Moving the show forward means moving the anchor back: 480 frames at 48000 per second are 10
    // ms, or 10 000 000 ticks.
    EXPECT_EQ(show_ring_anchor(ring.get()), testAnchor - 10'000'000);
    EXPECT_EQ(show_ring_position_at(ring.get(), testAnchor), 480);
    show_ring_shift(ring.get(), -481);
    EXPECT_EQ(show_ring_position_at(ring.get(), testAnchor), -1);
    // 1 frame is 20 833.33 ticks: the shift rounds to whole ticks.
    EXPECT_EQ(show_ring_anchor(ring.get()), testAnchor + 20'833);
}

TEST(RingTest, SwitchWordEncodesFrameAndTarget) {
    struct Case {
        int32_t target;
        int64_t frame;
        int64_t word;
    };
    // The word is frame * 2 plus a target bit. Target 3 counts as 1, so frame 5 gives 11, and
    // frame -1 gives -1 for either target.
    const Case cases[] = {
        {0, -1, -1}, {1, -1, -1}, {0, 0, 0}, {1, 0, 1}, {1, 48000, 96001}, {0, 48000, 96000}, {3, 5, 11},
    };
    RingHandle ring(show_ring_new(2, 48000, 100, 100));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "target " << c.target << " frame " << c.frame);
        show_ring_set_switch(ring.get(), c.target, c.frame);
        EXPECT_EQ(show_ring_switch_word(ring.get()), c.word);
    }
}

class RingRampTest : public RenderTest {};

TEST_F(RingRampTest, ARampSurvivesWrapAroundUntilItsSlotIsReused) {
    constexpr int32_t capacity = 100;
    constexpr int32_t lanes = 3;
    makeRing(lanes, 48000, capacity, 1'000'000);
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, -2, -1});

    // The writer stays up to a full ring ahead of the reader, in chunks
    // that never line up with the slots.
    int64_t written = 0;
    uint64_t checked = 0;
    for (int64_t position = 0; position < 3000; position += 32) {
        while (written + 37 <= position + capacity) {
            writeRamp(ring.get(), written, 37);
            written += 37;
        }
        DeviceBuffers buffers = DeviceBuffers::interleaved(3, 32);
        renderAt(output, position, buffers);
        for (uint32_t j = 0; j < 32; ++j) {
            for (int32_t lane = 0; lane < lanes; ++lane) {
                ASSERT_EQ(buffers.sample(j, uint32_t(lane)), rampValue(position + j, lane, lanes))
                    << "frame " << position + j << " lane " << lane;
            }
            ++checked;
        }
    }
    ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.signalFrames, checked);
    EXPECT_EQ(stats.missingFrames, 0u);

    // Frames a whole ring behind the writer were overwritten: missing.
    DeviceBuffers buffers = DeviceBuffers::interleaved(3, 32);
    renderAt(output, written - capacity - 32, buffers);
    stats = show_output_stats(output);
    EXPECT_EQ(stats.resyncs, 1u);
    EXPECT_EQ(stats.missingFrames, 32u);
    EXPECT_TRUE(buffers.allSilent());
}

TEST(HostClockTest, ReadsTheMonotonicClockInNanoseconds) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    // The reading must fall between two direct readings of the same clock, which checks both its
    // source and its unit.
    const uint64_t now = show_host_time();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(now, uint64_t(before.tv_sec) * 1'000'000'000u + uint64_t(before.tv_nsec));
    EXPECT_LE(now, uint64_t(after.tv_sec) * 1'000'000'000u + uint64_t(after.tv_nsec));
}

TEST(HostClockTest, AddsRoundedSeconds) {
    struct Case {
        double seconds;
        uint64_t expected;
    };
    // Half a tick rounds away from zero in both directions, and 0.4 of a tick is dropped.
    const Case cases[] = {
        {1.5, testAnchor + 1'500'000'000},
        {-0.25, testAnchor - 250'000'000},
        {0.5e-9, testAnchor + 1},
        {-0.5e-9, testAnchor - 1},
        {0.4e-9, testAnchor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(show_host_plus_seconds(testAnchor, c.seconds), c.expected);
    }
}

} // namespace
} // namespace lumetra::testing

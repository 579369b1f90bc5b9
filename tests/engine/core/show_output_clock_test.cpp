// How an output keeps its continuity against the host clock: tolerance,
// the audible output's refusal to jump, the silent output's snap, and the
// resync limits.
#include "engine/core/render_fixture.h"

#include <cstdlib>

namespace lumetra::testing {
namespace {

constexpr int32_t rate = 48000;     // tolerance 24 frames
constexpr int32_t capacity = 4800;  // 1200 frames behind, 2400 ahead before a resync
constexpr uint32_t frames = 64;

class ClockTest : public RenderTest {
protected:
    // A fresh ring with output `index` that has played its first buffer at
    // frame 0, so it continues at frame 64.
    ShowOutput* playedFirstBuffer(int32_t index) {
        outputs.clear();
        makeRing(4, rate, capacity, 1'000'000);
        writeRamp(ring.get(), 0, capacity);
        show_ring_arm(ring.get(), testAnchor);
        ShowOutput* output = open(index, {1, 2});
        DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
        renderAt(output, 0, buffers);
        return output;
    }
};

TEST_F(ClockTest, ContinuityHoldsWithinToleranceAndForTheAudibleOutput) {
    struct Case {
        const char* name;
        int32_t outputIndex;
        int64_t hostFrame;  // host-derived frame of the second buffer
        int64_t expectedStart;
    };
    const Case cases[] = {
        {"audible, on time", 0, 64, 64},
        {"audible, 24 late", 0, 88, 64},
        {"audible, 24 early", 0, 40, 64},
        {"audible, 25 late: never jumps", 0, 89, 64},
        {"audible, 300 early: never jumps", 0, -236, 64},
        {"silent, 24 late", 1, 88, 64},
        {"silent, 25 late: snaps to the clock", 1, 89, 89},
        {"silent, 300 early: snaps to the clock", 1, -236, -236},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowOutput* output = playedFirstBuffer(c.outputIndex);
        DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
        renderAt(output, c.hostFrame, buffers);
        const ShowOutputStats stats = show_output_stats(output);
        EXPECT_EQ(stats.nextFrame, c.expectedStart + frames);
        EXPECT_EQ(stats.clockErrorFrames, c.expectedStart - c.hostFrame);
        EXPECT_EQ(stats.peakClockErrorFrames, std::llabs(c.expectedStart - c.hostFrame));
        EXPECT_EQ(stats.resyncs, 0u);
        EXPECT_EQ(stats.lastHostTime, stampOfFrame(ring.get(), c.hostFrame).hostTime);
        if (c.outputIndex == 0) {
            EXPECT_EQ(buffers.sample(0, 0), rampValue(c.expectedStart, 0, 4));
        }
    }
}

TEST_F(ClockTest, DriftBeyondTheLimitsResyncsToTheClock) {
    struct Case {
        const char* name;
        int64_t error;  // continuity position minus host-derived frame
        bool resync;
    };
    const Case cases[] = {
        {"a quarter of the ring behind", -capacity / 4, false},
        {"one more behind", -capacity / 4 - 1, true},
        {"half the ring ahead", capacity / 2, false},
        {"one more ahead", capacity / 2 + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowOutput* output = playedFirstBuffer(0);
        const int64_t hostFrame = 64 - c.error;
        DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
        renderAt(output, hostFrame, buffers);
        const ShowOutputStats stats = show_output_stats(output);
        const int64_t start = c.resync ? hostFrame : 64;
        EXPECT_EQ(stats.resyncs, c.resync ? 1u : 0u);
        EXPECT_EQ(stats.nextFrame, start + frames);
        EXPECT_EQ(stats.clockErrorFrames, c.resync ? 0 : c.error);
        EXPECT_EQ(stats.peakClockErrorFrames, c.resync ? 0 : std::llabs(c.error));
    }
}

TEST_F(ClockTest, ThePeakKeepsTheLargestError) {
    ShowOutput* output = playedFirstBuffer(0);
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
    renderAt(output, 64 + 500, buffers);  // 500 behind
    renderAt(output, 128 + 510, buffers);  // 510 behind
    renderAt(output, 192 + 20, buffers);  // back within reach: still 20 behind
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.clockErrorFrames, -20);
    EXPECT_EQ(stats.peakClockErrorFrames, 510);
    EXPECT_EQ(stats.nextFrame, 256);
}

TEST_F(ClockTest, OnlyAWholeOwnedBufferPublishesItsClockError) {
    ShowOutput* a = playedFirstBuffer(0);
    ShowOutput* b = open(1, {1, 2});
    DeviceBuffers bufferA = DeviceBuffers::interleaved(2, frames);
    DeviceBuffers bufferB = DeviceBuffers::interleaved(2, 8);

    // A plays 64...127 while the clock says 14: 50 ahead. The switch to B
    // at 100 falls inside that buffer, so A publishes nothing and B, still
    // before the switch and silent, stays on the clock.
    show_ring_set_switch(ring.get(), 1, 100);
    renderAt(a, 14, bufferA);
    ASSERT_EQ(show_output_stats(a).clockErrorFrames, 50);
    renderAt(b, 0, bufferB);
    EXPECT_EQ(show_output_stats(b).nextFrame, 8);
    EXPECT_EQ(show_output_stats(b).clockErrorFrames, 0);

    // Owning a whole buffer again, A publishes its 50 and silent B moves to
    // the frame A is playing.
    show_ring_set_switch(ring.get(), 0, 0);
    renderAt(a, 78, bufferA);
    ASSERT_EQ(show_output_stats(a).clockErrorFrames, 50);
    renderAt(b, 8, bufferB);
    EXPECT_EQ(show_output_stats(b).nextFrame, 58 + 8);
    EXPECT_EQ(show_output_stats(b).clockErrorFrames, 50);
}

} // namespace
} // namespace lumetra::testing

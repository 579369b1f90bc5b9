// The jump word: from its frame on every output plays only frames written
// for the new leg, and the 5 ms before it fade out, whatever the buffer size.
#include "engine/core/render_fixture.h"

#include <vector>

namespace lumetra::testing {
namespace {

constexpr int32_t lanes = 4;
constexpr int32_t rate = 48000;
constexpr int64_t jumpFrame = 48000;
constexpr int32_t fade = rate / 200;

// Writes `count` frames from `first` for the leg tagged `tag`, every lane holding `value`.
void writeLeg(ShowRing* ring, int64_t first, int32_t count, float value, int32_t tag) {
    std::vector<float> samples(size_t(count) * lanes, value);
    show_ring_write_leg(ring, first, count, samples.data(), tag);
}

class JumpTest : public RenderTest {
protected:
    JumpTest() { makeRing(lanes, rate, 3 * rate, 10 * rate); }
};

TEST_F(JumpTest, FramesWrittenForThePlaceLeftBehindNeverPlayFromTheJumpOn) {
    writeLeg(ring.get(), jumpFrame - 2048, 4096, 0.5f, 0);  // the old place, on both sides of the jump
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_jump(ring.get(), jumpFrame, 1, false);
    ShowOutput* output = open(0, {1, 2});

    DeviceBuffers before = DeviceBuffers::interleaved(2, 1024);
    renderAt(output, jumpFrame - 1024, before);
    DeviceBuffers after = DeviceBuffers::interleaved(2, 1024);
    renderAt(output, jumpFrame, after);
    EXPECT_EQ(before.sample(1023, 0), 0.5f) << "the old leg plays up to the jump";
    EXPECT_TRUE(after.allSilent()) << "a frame of the old place after the jump";
    EXPECT_EQ(show_output_stats(output).missingFrames, 1024u) << "and it is counted as missing";

    writeLeg(ring.get(), jumpFrame + 1024, 1024, 0.25f, 1);  // the new place, written late
    DeviceBuffers late = DeviceBuffers::interleaved(2, 1024);
    renderAt(output, jumpFrame + 1024, late);
    EXPECT_EQ(late.sample(0, 0), 0.25f);
    EXPECT_EQ(late.sample(1023, 1), 0.25f);
}

TEST_F(JumpTest, TheFiveMillisecondsBeforeAFadingJumpFadeOutWhateverTheBufferSizeAndTheJumpsFrameIsWhole) {
    writeLeg(ring.get(), jumpFrame - 2048, 2048, 0.5f, 0);
    writeLeg(ring.get(), jumpFrame, 2048, 0.75f, 1);
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_jump(ring.get(), jumpFrame, 1, true);
    EXPECT_EQ(show_ring_fade_frames(ring.get()), fade);
    // The fade spans two buffers of 256, ends a buffer of 1024 that holds
    // the jump too, and begins inside one of 100.
    for (const uint32_t frames : {256u, 1024u, 100u}) {
        SCOPED_TRACE(frames);
        ShowOutput* output = open(0, {1, 2});
        DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
        const int64_t from = jumpFrame - 2 * int64_t(frames);
        std::vector<float> played;
        for (int64_t first = from; first < jumpFrame + int64_t(frames); first += frames) {
            renderAt(output, first, buffers);
            for (uint32_t j = 0; j < frames; ++j) {
                played.push_back(buffers.sample(j, 0));
                EXPECT_EQ(buffers.sample(j, 0), buffers.sample(j, 1));
            }
        }
        for (int64_t f = from; f < jumpFrame + int64_t(frames); ++f) {
            const float got = played[size_t(f - from)];
            float expected = f >= jumpFrame ? 0.75f : 0.5f;
            if (f >= jumpFrame - fade && f < jumpFrame) {
                expected = 0.5f * ((float(jumpFrame - f) - 0.5f) / float(fade));
            }
            ASSERT_EQ(got, expected) << "ring frame " << f;
        }
        outputs.clear();
    }
}

} // namespace
} // namespace lumetra::testing

// Render reads the ring in runs of frames and shapes each run in one pass:
// a frame missing from the ring or a cut inside a run must still be silent
// alone, with the counts and peaks of the frames played.
#include "engine/core/render_fixture.h"

#include <algorithm>
#include <string>

namespace lumetra::testing {
namespace {

constexpr int32_t channels = 8;      // enough for the four-channel vector paths
constexpr int32_t lanes = channels + 2;
constexpr int64_t unwritten = 77;    // inside a run, not on a four-frame boundary
constexpr int64_t first = 50;
constexpr uint32_t frames = 100;     // frames 50...149: several runs, the last one short
constexpr float gain = 0.5f;
const std::vector<int32_t> routes = {1, 2, 0, 4, 5, 6, 7, 8};  // channel 2 plays nothing

class RenderRunsTest : public RenderTest {
protected:
    RenderRunsTest() {
        makeRing(lanes, 48000, 4800, 100000);
        writeRamp(ring.get(), 0, int32_t(unwritten));
        writeRamp(ring.get(), unwritten + 1, 200 - int32_t(unwritten) - 1);
        show_ring_arm(ring.get(), testAnchor);
    }

    // What the output must emit at ring frame f when it plays it.
    static std::vector<float> played(int64_t f) {
        std::vector<float> values(channels, 0.0f);
        for (int32_t k = 0; k < channels; ++k) {
            values[size_t(k)] = routes[size_t(k)] == 0 ? 0.0f : rampValue(f, routes[size_t(k)] - 1, lanes) * gain;
        }
        return values;
    }
};

TEST_F(RenderRunsTest, AMissingFrameAndACutInsideARunAreSilentAlone) {
    // Which ring frames each output plays: [from, to).
    struct Case {
        const char* name;
        int64_t cut;  // -1: no switch, output 0 plays everything
        int32_t outputIndex;
        int64_t from;
        int64_t to;
    };
    const Case cases[] = {
        {"no switch", -1, 0, first, first + frames},
        {"before a cut at 103", 103, 0, first, 103},
        {"from a cut at 103", 103, 1, 103, first + frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show_ring_set_switch(ring.get(), c.cut < 0 ? 0 : 1, c.cut < 0 ? 0 : c.cut);
        ShowOutput* output = open(c.outputIndex, routes, gain);
        DeviceBuffers buffers = DeviceBuffers::interleaved(channels, frames);
        buffers.fill(0.25f);
        renderAt(output, first, buffers);
        uint64_t signal = 0;
        std::vector<float> peaks(channels, 0.0f);
        for (uint32_t j = 0; j < frames; ++j) {
            const int64_t f = first + j;
            const bool plays = f >= c.from && f < c.to && f != unwritten;
            const std::vector<float> expected = plays ? played(f) : std::vector<float>(channels, 0.0f);
            ASSERT_EQ(buffers.frameValues(j), expected) << "frame " << f;
            if (plays) {
                ++signal;
                for (size_t k = 0; k < peaks.size(); ++k) {
                    peaks[k] = std::max(peaks[k], expected[k]);
                }
            }
        }
        const ShowOutputStats stats = show_output_stats(output);
        EXPECT_EQ(stats.missingFrames, 1u) << "the unwritten frame, on either output";
        EXPECT_EQ(stats.signalFrames, signal);
        std::vector<float> taken(channels, -1.0f);
        ASSERT_EQ(show_output_take_peaks(output, taken.data(), channels), channels);
        EXPECT_EQ(taken, peaks);
        outputs.clear();
    }
}

} // namespace
} // namespace lumetra::testing

// How render treats buffer lists and time stamps, fills device channels
// through the routes and the gain, and where the timeline begins and ends.
#include "engine/core/render_fixture.h"

#include <algorithm>
#include <functional>
#include <string>

namespace lumetra::testing {
namespace {

constexpr int32_t lanes = 6;  // four show ports, then the stereo preview

// Starts each test with all 1000 frames of the timeline written but the ring not armed. Tests arm
// it themselves, which lets BeforeArmingOnlyCallbacksGrow leave that step out. A test that needs
// other content or another shape writes over the frames or makes a new ring before it opens an
// output.
class RenderBuffersTest : public RenderTest {
protected:
    RenderBuffersTest() {
        makeRing(lanes, 48000, 4800, 1000);
        writeRamp(ring.get(), 0, 1000);
    }
};

TEST_F(RenderBuffersTest, MalformedCallbacksAreCountedAndLeftSilent) {
    // The render contract is one buffer interleaving every channel: a list
    // that deals the channels over several buffers is refused too.
    struct Case {
        const char* name;
        std::vector<uint32_t> layout;
        std::function<void(std::vector<ShowAudioBuffer>&)> spoil;
        uint32_t expectedFrames;
        ShowTimeStamp stamp;
    };
    const ShowTimeStamp valid{testAnchor, SHOW_TIME_HOST_VALID};
    const std::vector<uint32_t> interleaved = {4};
    const Case cases[] = {
        {"size not a whole frame", interleaved, [](auto& b) { b[0].bytes -= 2; }, 0, valid},
        {"one buffer per channel", {1, 1, 1, 1}, [](auto&) {}, 0, valid},
        {"channels dealt over two buffers", {2, 2}, [](auto&) {}, 0, valid},
        {"no buffer has channels", interleaved, [](auto& b) { for (auto& x : b) x.channels = 0; }, 0, valid},
        {"no frames", interleaved, [](auto& b) { for (auto& x : b) x.bytes = 0; }, 0, valid},
        {"expected frame count differs", interleaved, [](auto&) {}, 31, valid},
        {"channel count differs", interleaved, [](auto& b) { b[0].channels = 2; }, 0, valid},
        {"host time not valid", interleaved, [](auto&) {}, 0, ShowTimeStamp{testAnchor, 0}},
    };
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, 2, 3, 4});
    uint64_t malformed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBuffers buffers(c.layout, 32);
        buffers.fill(0.25f);
        c.spoil(buffers.buffers());
        show_output_render(output, &c.stamp, c.expectedFrames, buffers.list());
        const ShowOutputStats stats = show_output_stats(output);
        EXPECT_EQ(stats.malformedBuffers, ++malformed);
        EXPECT_EQ(stats.firstHostTime, 0u);
        const bool whole = std::all_of(buffers.buffers().begin(), buffers.buffers().end(), [](const auto& x) {
            return x.bytes >= 31 * x.channels * sizeof(float);
        });
        if (whole) {
            EXPECT_TRUE(buffers.frameSilent(0));
            EXPECT_TRUE(buffers.frameSilent(30));
        }
    }
    // Lists without buffers and missing stamps.
    show_output_render(output, &valid, 0, nullptr);
    ShowAudioBufferList empty{0, nullptr};
    show_output_render(output, &valid, 0, &empty);
    DeviceBuffers buffers = DeviceBuffers::interleaved(4, 32);
    show_output_render(output, nullptr, 0, buffers.list());
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.malformedBuffers, malformed + 3);
    EXPECT_EQ(stats.callbacks, malformed + 3);
    EXPECT_EQ(stats.signalFrames, 0u);
    EXPECT_EQ(stats.lastHostTime, 0u);
}

TEST_F(RenderBuffersTest, BuffersWithoutDataAreSkipped) {
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, 2});
    // As built, buffer 0 holds device channels 0 to 4, buffer 1 holds 5 and 6, buffer 2 holds 7 to
    // 9 and buffer 3 holds 10. After the changes below only buffer 1 counts, and its two channels
    // match the two routes.
    DeviceBuffers buffers({5, 2, 3, 1}, 16);
    buffers.fill(0.5f);
    buffers.buffers()[0].data = nullptr;  // not counted, not a frame count
    buffers.buffers()[2].data = nullptr;
    buffers.buffers()[3].channels = 0;  // data without channels: silenced
    renderAt(output, 0, buffers);
    EXPECT_EQ(show_output_stats(output).malformedBuffers, 0u);
    EXPECT_EQ(buffers.sample(7, 10), 0.0f);
    // `sample` still counts channels by the original layout, while the routes count only usable
    // channels. Channel 5 is therefore the first routed one and plays lane 0.
    EXPECT_EQ(buffers.sample(15, 5), rampValue(15, 0, lanes));
    EXPECT_EQ(buffers.sample(15, 6), rampValue(15, 1, lanes));
}

TEST_F(RenderBuffersTest, EveryChannelReceivesItsRoutedLane) {
    // Routes in any order, and patches whose sounding channels read a run
    // of lanes (the second run would end past the ring's last lane were its
    // silent channel read too). The lane each channel plays, −1 for silence.
    struct Routing {
        std::vector<int32_t> routes;
        std::vector<int32_t> lanesPlayed;
    };
    const Routing routings[] = {
        {{3, 0, -2, -1, 1, 4}, {2, -1, 4, 5, 0, 3}},
        {{1, 2, 0, 4, -2, -1}, {0, 1, -1, 3, 4, 5}},
        {{2, 3, 4, -2, -1, 0}, {1, 2, 3, 4, 5, -1}},
    };
    show_ring_arm(ring.get(), testAnchor);
    // A short buffer, and a long one that render gathers in more than one
    // run and that runs past the timeline's last frame (999).
    struct Span {
        int64_t first;
        uint32_t frames;
    };
    for (const Routing& routing : routings) {
        for (const Span span : {Span{100, 64}, Span{200, 900}}) {
            SCOPED_TRACE(std::to_string(span.frames) + " frames, routes from " + std::to_string(routing.routes[0]));
            ShowOutput* output = open(0, routing.routes);
            DeviceBuffers buffers = DeviceBuffers::interleaved(6, span.frames);
            buffers.fill(0.25f);
            renderAt(output, span.first, buffers);
            uint64_t played = 0;
            for (uint32_t j = 0; j < span.frames; ++j) {
                const int64_t f = span.first + j;
                std::vector<float> expected(6, 0.0f);
                if (f < 1000) {
                    for (size_t k = 0; k < expected.size(); ++k) {
                        const int32_t lane = routing.lanesPlayed[k];
                        expected[k] = lane < 0 ? 0.0f : rampValue(f, lane, lanes);
                    }
                    ++played;
                }
                ASSERT_EQ(buffers.frameValues(j), expected) << "frame " << f;
            }
            EXPECT_EQ(show_output_stats(output).signalFrames, played);
            outputs.clear();
        }
    }
}

TEST_F(RenderBuffersTest, InvalidRoutesDropTheFrameAsMissing) {
    struct Case {
        const char* name;
        std::vector<int32_t> routes;
    };
    // On six lanes, -3 would land on lane 3, a show port, and 5 on lane 4, a preview lane. Each
    // kind of route has to stay within its own lanes.
    const Case cases[] = {
        {"below the preview lanes", {1, -3}},
        {"the preview lanes taken as ports", {5, 1}},
        {"far beyond the ring", {1, 1000}},
    };
    show_ring_arm(ring.get(), testAnchor);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowOutput* output = open(0, c.routes);
        DeviceBuffers buffers = DeviceBuffers::interleaved(2, 32);
        renderAt(output, 0, buffers);
        const ShowOutputStats stats = show_output_stats(output);
        EXPECT_TRUE(buffers.allSilent());
        // One bad route drops the whole frame, the valid channel included. The frames themselves
        // are written and inside the timeline, so the routes alone make them missing.
        EXPECT_EQ(stats.missingFrames, 32u);
        EXPECT_EQ(stats.signalFrames, 0u);
        outputs.clear();
    }
}

TEST_F(RenderBuffersTest, GainScalesAndClampsToFullScale) {
    // Three lanes make one show port and the preview pair, so routes 1, -2 and -1 read lanes 0, 1
    // and 2.
    makeRing(3, 48000, 4800, 1000);
    const float samples[] = {1.0f, -1.0f, 0.25f, 0.5f, 0.0f, -0.5f};
    show_ring_write(ring.get(), 0, 2, samples);
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, -2, -1}, 1.7f);
    DeviceBuffers buffers = DeviceBuffers::interleaved(3, 2);
    renderAt(output, 0, buffers);
    // At gain 1.7 the full-scale samples would reach 1.7 and -1.7 and are clamped to 1 and -1. The
    // others stay in range, and the expected values use the same float product, so exact equality
    // holds.
    EXPECT_EQ(buffers.frameValues(0), (std::vector<float>{1.0f, -1.0f, 0.25f * 1.7f}));
    EXPECT_EQ(buffers.frameValues(1), (std::vector<float>{0.5f * 1.7f, 0.0f, -0.5f * 1.7f}));
}

TEST_F(RenderBuffersTest, SignalFramesAreOwnedFramesWithSound) {
    // Replaces ramp frames 10 to 14 with written silence. Of the 20 frames rendered, these five
    // count neither as signal nor as missing. In the other 15, one sounding channel is enough,
    // since the first is routed to silence.
    writeConstant(ring.get(), 10, 5, 0.0f);
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {0, 1});
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 20);
    renderAt(output, 0, buffers);
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.signalFrames, 15u);
    EXPECT_EQ(stats.missingFrames, 0u);
}

TEST_F(RenderBuffersTest, BeforeArmingOnlyCallbacksGrow) {
    ShowOutput* output = open(0, {1, 2});
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 64);
    for (int i = 0; i < 3; ++i) {
        // Refilled on each pass, so every callback has to write the silence itself.
        buffers.fill(0.5f);
        renderAt(output, 64 * i, buffers);
        EXPECT_TRUE(buffers.allSilent());
    }
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.callbacks, 3u);
    // The counters are unsigned and cannot cancel each other out, so a sum of 0 stands for each of
    // them being 0.
    EXPECT_EQ(stats.signalFrames + stats.missingFrames + stats.malformedBuffers + stats.resyncs, 0u);
    EXPECT_EQ(stats.nextFrame, 0);
    EXPECT_EQ(stats.firstHostTime, 0u);
    EXPECT_EQ(stats.lastHostTime, 0u);
}

TEST_F(RenderBuffersTest, ABufferEndingBeforeFrameZeroDoesNotStart) {
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, 2});
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 16);
    // The last frame of this buffer is -1, so nothing of the timeline is reached and the output
    // keeps no position from it.
    renderAt(output, -16, buffers);  // frames -16...-1
    ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.firstHostTime, 0u);
    EXPECT_EQ(stats.lastHostTime, 0u);
    EXPECT_EQ(stats.nextFrame, 0);

    renderAt(output, -15, buffers);  // frames -15...0
    stats = show_output_stats(output);
    // The first host time is that of the buffer's start, frame -15, and not that of frame 0 inside
    // it. The position becomes -15 + 16 = 1, and only frame 0 counts as signal.
    EXPECT_EQ(stats.firstHostTime, stampOfFrame(ring.get(), -15).hostTime);
    EXPECT_EQ(stats.nextFrame, 1);
    EXPECT_EQ(buffers.sample(15, 0), rampValue(0, 0, lanes));
    EXPECT_EQ(stats.signalFrames, 1u);
}

TEST_F(RenderBuffersTest, ABufferStraddlingFrameZeroStartsWithSilenceBeforeIt) {
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, 2});
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 16);
    buffers.fill(0.5f);
    renderAt(output, -6, buffers);
    for (uint32_t j = 0; j < 6; ++j) {
        EXPECT_TRUE(buffers.frameSilent(j)) << j;
    }
    // Buffer frame j plays ring frame j - 6. The subtraction is unsigned, so the loop has to start
    // at 6.
    for (uint32_t j = 6; j < 16; ++j) {
        EXPECT_EQ(buffers.sample(j, 1), rampValue(j - 6, 1, lanes)) << j;
    }
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.firstHostTime, stampOfFrame(ring.get(), -6).hostTime);
    EXPECT_EQ(stats.lastHostTime, stats.firstHostTime);
    // The position counts the silent lead-in too: -6 + 16 = 10. Those six frames are neither
    // signal nor missing.
    EXPECT_EQ(stats.nextFrame, 10);
    EXPECT_EQ(stats.signalFrames, 10u);
    EXPECT_EQ(stats.missingFrames, 0u);
}

TEST_F(RenderBuffersTest, TheEndOfTheTimelineIsSilentAndNotMissing) {
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* output = open(0, {1, 2});
    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 32);
    renderAt(output, 980, buffers);  // frames 980...1011, the timeline ends at 1000
    for (uint32_t j = 0; j < 20; ++j) {
        EXPECT_EQ(buffers.sample(j, 0), rampValue(980 + j, 0, lanes)) << j;
    }
    for (uint32_t j = 20; j < 32; ++j) {
        EXPECT_TRUE(buffers.frameSilent(j)) << j;
    }
    // Continues where the first buffer ended, 980 + 32 = 1012, wholly past the end. The position
    // still advances, to 1044.
    renderAt(output, 1012, buffers);
    EXPECT_TRUE(buffers.allSilent());
    const ShowOutputStats stats = show_output_stats(output);
    EXPECT_EQ(stats.signalFrames, 20u);
    EXPECT_EQ(stats.missingFrames, 0u);
    EXPECT_EQ(stats.nextFrame, 1044);
}

TEST_F(RenderBuffersTest, UnwrittenFramesAreMissingOnBothOutputs) {
    // A new ring, because the fixture's has its frames written up to 999. With 100000 frames in
    // total, the unwritten frames 40 to 63 lie inside the timeline and so are missing, not past
    // its end.
    makeRing(lanes, 48000, 4800, 100000);
    writeRamp(ring.get(), 0, 40);  // frames 40...63 never written
    show_ring_arm(ring.get(), testAnchor);
    ShowOutput* audible = open(0, {1, 2});
    ShowOutput* silent = open(1, {1, 2});
    DeviceBuffers a = DeviceBuffers::interleaved(2, 64);
    DeviceBuffers b = DeviceBuffers::interleaved(2, 64);
    a.fill(0.5f);
    b.fill(0.5f);
    renderAt(audible, 0, a);
    renderAt(silent, 0, b);
    EXPECT_EQ(show_output_stats(audible).missingFrames, 24u);
    // The silent output looks for its frames as well: it counts the same 64 - 40 = 24 missing,
    // though it plays nothing and counts no signal.
    EXPECT_EQ(show_output_stats(silent).missingFrames, 24u);
    EXPECT_EQ(show_output_stats(audible).signalFrames, 40u);
    EXPECT_EQ(show_output_stats(silent).signalFrames, 0u);
    EXPECT_TRUE(b.allSilent());
    for (uint32_t j = 40; j < 64; ++j) {
        EXPECT_TRUE(a.frameSilent(j)) << j;
    }
}

TEST_F(RenderBuffersTest, PeaksAreTheLargestMagnitudePerChannelOfEachPeriodAfterTheGain) {
    show_ring_arm(ring.get(), testAnchor);
    // Quiet frames with one full-scale frame (negative on lane 2) in the
    // middle: the peak is exact, of either sign, and clamped at full scale.
    writeConstant(ring.get(), 0, 96, 0.125f);
    const float loud[lanes] = {1.0f, -1.0f, 0.5f, -0.25f, 0.0f, 0.0f};
    // Written after the constant, which would otherwise overwrite it. Frame 40 falls in the second
    // callback, so the peaks must span both.
    show_ring_write(ring.get(), 40, 1, loud);
    struct Case {
        const char* name;
        float gain;
        std::vector<float> peaks;
    };
    const Case cases[] = {
        {"unity", 1.0f, {1.0f, 1.0f, 0.5f, 0.25f}},
        {"half", 0.5f, {0.5f, 0.5f, 0.25f, 0.125f}},
        {"louder than full scale is clamped", 4.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
    };
    // Outputs of earlier rows stay open, and each keeps its own peaks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowOutput* output = open(0, {1, 2, 3, 4}, c.gain);
        for (int64_t frame : {0, 32}) {
            DeviceBuffers buffers = DeviceBuffers::interleaved(4, 32);
            renderAt(output, frame, buffers);
        }
        // Starts at -1, which no peak can be, so an entry left unwritten would show.
        std::vector<float> peaks(4, -1.0f);
        ASSERT_EQ(show_output_take_peaks(output, peaks.data(), 4), 4);
        EXPECT_EQ(peaks, c.peaks);
        // Taken: the next period starts from silence, and sees only its own
        // frames.
        ASSERT_EQ(show_output_take_peaks(output, peaks.data(), 4), 4);
        EXPECT_EQ(peaks, std::vector<float>(4, 0.0f));
        DeviceBuffers buffers = DeviceBuffers::interleaved(4, 16);
        renderAt(output, 64, buffers);
        ASSERT_EQ(show_output_take_peaks(output, peaks.data(), 4), 4);
        // Frames 64 to 79 hold only the quiet value, so at gain 4 the peak is 0.5, where the
        // period with the loud frame was clamped to 1.
        EXPECT_EQ(peaks, std::vector<float>(4, std::min(0.125f * c.gain, 1.0f)));
        EXPECT_EQ(show_output_take_peaks(output, peaks.data(), 2), 2) << "at most the capacity";
    }
}

} // namespace
} // namespace lumetra::testing

// The switch word: which of two outputs reading one ring plays each frame.
#include "engine/core/render_fixture.h"

#include <map>

namespace lumetra::testing {
namespace {

// Drives two outputs over one ring and checks which of them sounds at each frame around a cut. The
// tests fill the ring with ramp frames, arm it at a fixed anchor and feed the outputs made-up host
// stamps through play(). That gathers the audible frames under their ring frame numbers, so a gap
// or a misplaced frame shows in the map. The stats then tell which position an output chose
// against the host clock.
constexpr int32_t lanes = 4;
constexpr int32_t rate = 48000;

using Emitted = std::map<int64_t, std::vector<float>>;

class SwitchTest : public RenderTest {
protected:
    // The ring holds 144000 of the timeline's 480000 frames. The lateness limit tested below is a
    // quarter of the ring, so these sizes set it to 36000 frames.
    SwitchTest() { makeRing(lanes, rate, 3 * rate, 10 * rate); }

    // Renders consecutive buffers of `frames` from `from` until `to` and
    // collects every frame the output emitted with sound.
    static void play(ShowOutput* output, const ShowRing* ring, int64_t from, int64_t to, uint32_t frames,
                     Emitted& emitted) {
        for (int64_t first = from; first < to; first += frames) {
            DeviceBuffers buffers = DeviceBuffers::interleaved(2, frames);
            const ShowTimeStamp stamp = stampOfFrame(ring, first);
            show_output_render(output, &stamp, frames, buffers.list());
            // An output may play from another frame than the stamp names, so the buffer's start is
            // worked back from the position reached. A first buffer of 256 stamped at frame 1000
            // but played from 0 leaves nextFrame at 256, which gives start 0.
            const int64_t start = show_output_stats(output).nextFrame - frames;
            for (uint32_t j = 0; j < frames; ++j) {
                if (!buffers.frameSilent(j)) {
                    emitted[start + j] = buffers.frameValues(j);
                }
            }
        }
    }

    // Route numbers count from one: {1, 2} brings lanes 0 and 1 to the two device channels.
    static std::vector<float> expectedFrame(int64_t f) {
        return {rampValue(f, 0, lanes), rampValue(f, 1, lanes)};
    }
};

TEST_F(SwitchTest, AScheduledSwitchSplitsBuffersSampleExactly) {
    writeRamp(ring.get(), 47000, 2000);
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_switch(ring.get(), 1, 48000);
    // The word is twice the cut frame plus the target: 48000 * 2 + 1.
    ASSERT_EQ(show_ring_switch_word(ring.get()), 96001);
    ShowOutput* a = open(0, {1, 2});
    ShowOutput* b = open(1, {1, 2});

    // The devices run unaligned buffers of different sizes across the switch.
    Emitted fromA;
    Emitted fromB;
    // The cut falls inside a buffer on both sides: 128 frames into A's second, which starts at
    // 47872, and 12 frames into B's fourth, which starts at 47988.
    play(a, ring.get(), 47616, 48640, 256, fromA);
    play(b, ring.get(), 47700, 48660, 96, fromB);

    // A owns 48000 - 47616 = 384 frames and B 48660 - 48000 = 660, so the two ranges meet at the
    // cut without sharing a frame.
    ASSERT_EQ(fromA.size(), 384u);
    EXPECT_EQ(fromA.begin()->first, 47616);
    EXPECT_EQ(fromA.rbegin()->first, 47999);
    ASSERT_EQ(fromB.size(), 660u);
    EXPECT_EQ(fromB.begin()->first, 48000);
    EXPECT_EQ(fromB.rbegin()->first, 48659);
    for (const Emitted* emitted : {&fromA, &fromB}) {
        for (const auto& [frame, values] : *emitted) {
            ASSERT_EQ(values, expectedFrame(frame)) << "frame " << frame;
        }
    }
    // A frame played twice would land on the same map key and go unseen there; the signal count
    // would show it.
    EXPECT_EQ(show_output_stats(a).signalFrames, 384u);
    EXPECT_EQ(show_output_stats(b).signalFrames, 660u);
    EXPECT_EQ(show_output_stats(a).missingFrames + show_output_stats(b).missingFrames, 0u);
}

TEST_F(SwitchTest, WordOneKeepsOutputASilentButPositioned) {
    writeRamp(ring.get(), 0, 2048);
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_switch(ring.get(), 1, 0);
    ASSERT_EQ(show_ring_switch_word(ring.get()), 1);
    ShowOutput* a = open(0, {1, 2});
    ShowOutput* b = open(1, {1, 2});
    Emitted fromA;
    Emitted fromB;
    // Buffers start at -50, 50 and so on up to 950. The last one runs past 1000 because play()
    // compares just the start of a buffer with the end, hence 11 callbacks and a next frame of
    // 1050.
    play(a, ring.get(), -50, 1000, 100, fromA);
    play(b, ring.get(), 0, 1000, 125, fromB);

    EXPECT_TRUE(fromA.empty());
    const ShowOutputStats statsA = show_output_stats(a);
    EXPECT_EQ(statsA.nextFrame, 1050);
    EXPECT_EQ(statsA.firstHostTime, stampOfFrame(ring.get(), -50).hostTime);
    EXPECT_EQ(statsA.lastHostTime, stampOfFrame(ring.get(), 950).hostTime);
    EXPECT_EQ(statsA.callbacks, 11u);
    EXPECT_EQ(statsA.signalFrames, 0u);
    ASSERT_EQ(fromB.size(), 1000u);
    EXPECT_EQ(fromB.begin()->first, 0);
}

TEST_F(SwitchTest, OutputAClaimsAnUnclaimedWordAndStartsAtFrameZero) {
    struct Case {
        const char* name;
        int64_t firstFrame;  // host-derived frame of output A's first buffer
        int64_t playedFrom;
        uint64_t resyncs;
    };
    // At 36000 frames late A still starts at frame 0 and reports a clock error of -36000. One
    // frame later it gives up the start, resyncs to frame 36001 and reports an error of 0.
    const Case cases[] = {
        {"on time", 0, 0, 0},
        {"a quarter of the ring late", 3 * rate / 4, 0, 0},
        {"more than a quarter late", 3 * rate / 4 + 1, 3 * rate / 4 + 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's outputs were opened on the ring that makeRing() is about to replace, so
        // they go first.
        outputs.clear();
        makeRing(lanes, rate, 3 * rate, 10 * rate);
        writeRamp(ring.get(), 0, 48000);
        writeRamp(ring.get(), c.firstFrame, 256);
        show_ring_arm(ring.get(), testAnchor);
        show_ring_set_switch(ring.get(), 0, -1);
        ASSERT_EQ(show_ring_switch_word(ring.get()), -1);
        ShowOutput* a = open(0, {1, 2});
        ShowOutput* b = open(1, {1, 2});

        // Output B leaves the word alone and stays silent.
        Emitted fromB;
        // B has to render before A does, since A's first buffer claims the word and ends the
        // unclaimed state.
        play(b, ring.get(), c.firstFrame, c.firstFrame + 256, 256, fromB);
        EXPECT_TRUE(fromB.empty());
        EXPECT_EQ(show_ring_switch_word(ring.get()), -1);
        EXPECT_EQ(show_output_stats(b).lastHostTime, 0u);

        Emitted fromA;
        play(a, ring.get(), c.firstFrame, c.firstFrame + 256, 256, fromA);
        EXPECT_EQ(show_ring_switch_word(ring.get()), 0);
        ASSERT_EQ(fromA.size(), 256u);
        EXPECT_EQ(fromA.begin()->first, c.playedFrom);
        EXPECT_EQ(fromA.begin()->second, expectedFrame(c.playedFrom));
        const ShowOutputStats stats = show_output_stats(a);
        EXPECT_EQ(stats.resyncs, c.resyncs);
        EXPECT_EQ(stats.clockErrorFrames, c.playedFrom - c.firstFrame);
        EXPECT_EQ(stats.firstHostTime, stampOfFrame(ring.get(), c.firstFrame).hostTime);
    }
}

TEST_F(SwitchTest, TheSilentOutputAimsAtTheFrameTheAudibleOneIsPlaying) {
    writeRamp(ring.get(), 0, 48000);
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_switch(ring.get(), 0, -1);
    ShowOutput* a = open(0, {1, 2});
    ShowOutput* b = open(1, {1, 2});
    Emitted ignored;
    // A claims 1000 frames late and plays from frame 0: 1000 frames behind
    // the host clock, and says so in the shared offset.
    play(a, ring.get(), 1000, 1256, 256, ignored);
    ASSERT_EQ(show_output_stats(a).clockErrorFrames, -1000);
    // B gets the same stamp as A, and by the clock alone it would start at 1000. With the shared
    // offset it covers frames 0 to 255, level with A.
    play(b, ring.get(), 1000, 1256, 256, ignored);
    const ShowOutputStats stats = show_output_stats(b);
    EXPECT_EQ(stats.nextFrame, 256);
    EXPECT_EQ(stats.clockErrorFrames, -1000);
    EXPECT_EQ(stats.resyncs, 0u);
}

TEST_F(SwitchTest, TheOutgoingOutputFollowsTheClockPastAPendingSwitch) {
    struct Case {
        const char* name;
        int32_t target;
        int64_t frame;
        int64_t expectedStart;
    };
    // Output A has played through 47255; its next buffer is due at 48030.
    const Case cases[] = {
        {"switch to B at 48000 pending", 1, 48000, 48030},
        {"no switch: the audible output keeps its place", 0, 0, 47256},
        {"switch too close to jump over", 1, 48007, 47256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outputs.clear();
        makeRing(lanes, rate, 3 * rate, 10 * rate);
        writeRamp(ring.get(), 47000, 2000);
        show_ring_arm(ring.get(), testAnchor);
        ShowOutput* a = open(0, {1, 2});
        Emitted emitted;
        play(a, ring.get(), 47000, 47256, 256, emitted);
        // The word changes only after A has played a buffer, so A meets the switch with a place in
        // the show to keep or give up.
        show_ring_set_switch(ring.get(), c.target, c.frame);
        play(a, ring.get(), 48030, 48286, 256, emitted);
        const ShowOutputStats stats = show_output_stats(a);
        EXPECT_EQ(stats.nextFrame, c.expectedStart + 256);
        // Keeping its place leaves A at 47256 - 48030 = -774 frames from the clock, still without
        // a resync; jumping brings the error to 0.
        EXPECT_EQ(stats.clockErrorFrames, c.expectedStart - 48030);
        EXPECT_EQ(stats.resyncs, 0u);
    }
}

} // namespace
} // namespace lumetra::testing

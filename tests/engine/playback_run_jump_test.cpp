// Jumps and holds of a running show, rendered buffer by buffer through the
// fake platform at the host times a device would ask for them: every frame
// is checked against the show itself.
#include "engine/core/show_engine.h"
#include "engine/playback_run.h"
#include "engine/playback_run_fixture.h"
#include "package/timeline_reader.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"
#include "tools/showwriter/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace lumetra {
namespace {

using namespace lumetra::testing;

constexpr int64_t songFrames = 3 * showRate;
constexpr int64_t fadeFrames = showRate / 200;  // 5 ms

// Three songs of three seconds, each with noise of its own on every port.
const PlaybackTimeline& threeSongs() {
    static const std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    static const PlaybackTimeline timeline = [] {
        showwriter::ShowSpec show;
        for (int song = 1; song <= 3; ++song) {
            showwriter::SongSpec spec{.id = "song-" + std::to_string(song), .title = "Song " + std::to_string(song),
                                      .folder = "song" + std::to_string(song), .frames = songFrames};
            const auto noise = [song](int64_t frame, int channel) {
                return showwriter::testSignal(frame + (int64_t(song) << 36), channel);
            };
            spec.stems.push_back(showwriter::StemSpec{.role = "music", .channels = 2, .signal = noise});
            spec.click.signal = noise;
            show.songs.push_back(spec);
        }
        show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
        const auto dir = folder->path() / "show";
        showwriter::writeShow(dir, show);
        return PlaybackTimeline::load(dir);
    }();
    return timeline;
}

int64_t songStart(int song) { return threeSongs().manifest.setlist.at(size_t(song - 1)).startFrame; }

// Plays one output buffer by buffer, a device's cycle ahead of the host
// clock, keeping every frame it got.
struct Device {
    Device(const FakeOutputStream& played, const ShowRing* playedRing) : stream(played), ring(playedRing) {}

    const FakeOutputStream& stream;
    const ShowRing* ring;
    int64_t next = 0;        // ring frame of the next buffer
    std::vector<float> got;  // ring frame f at f × channels

    void playThrough(int64_t until) {
        while (next < until) {
            waitForRingFrame(ring, next - 2 * int64_t(bufferFrames));
            const std::vector<float> samples = renderAt(stream, hostTimeOfFrame(ring, next));
            got.insert(got.end(), samples.begin(), samples.end());
            next += bufferFrames;
        }
    }
};

class PlaybackRunJumpTest : public PlaybackRunTest {
protected:
    // The three ports of show frame `showFrame`, as the show has them.
    std::vector<float> showPorts(int64_t showFrame) {
        const std::vector<float> lanes = reader.read(showFrame, 1);
        return {lanes[0], lanes[1], lanes[2]};
    }

    // Ring frames [from, to) of `device` hold the show from `showFrame` on,
    // each scaled by gain(ring frame); a mismatch names the first frame.
    template <typename Gain>
    void expectShow(const Device& device, int64_t from, int64_t to, int64_t showFrame, Gain gain,
                    const std::string& what) {
        for (int64_t f = from; f < to; ++f) {
            const std::vector<float> ports = showFrame < 0 ? std::vector<float>(3, 0.0f) : showPorts(showFrame + f - from);
            for (size_t k = 0; k < 3; ++k) {
                const float expected = ports[k] * gain(f);
                const float got = device.got.at(size_t(f) * 3 + k);
                if (got != expected) {
                    ADD_FAILURE() << what << ": ring frame " << f << " port " << k + 1 << " is " << got << ", not "
                                  << expected;
                    return;
                }
            }
        }
    }

    TimelineReader reader{threeSongs(), 0};
};

constexpr auto unfaded = [](int64_t) { return 1.0f; };

TEST_F(PlaybackRunJumpTest, EveryOutputLandsOnTheSongsFirstFrameAfterAFiveMillisecondFadeAndNothingIsHeardTwice) {
    const OutputDevice a = outputDevice(11, "Desk A", 3);
    const OutputDevice b = outputDevice(12, "Desk B", 3);
    PlaybackRun run(threeSongs(), {a, b}, RouteMode::patch, 0);
    Device deskA{*platform.outputs()[0], run.ring()};
    Device deskB{*platform.outputs()[1], run.ring()};
    deskA.playThrough(showRate / 2);
    deskB.playThrough(showRate / 2);

    const uint64_t asked = show_host_time();
    const PlaybackJump jump = run.jumpTo(songStart(3), "test: goto song-3", asked);
    const int64_t at = jump.runFrame;
    EXPECT_GE(at, showRate / 2 + fadeFrames + showRate / 40) << "a cycle beyond every frame handed to a device";
    EXPECT_EQ(jump.showFrame, songStart(3));
    EXPECT_EQ(jump.fromShowFrame, at);
    EXPECT_EQ(jump.commandHostTime, asked);
    EXPECT_EQ(jump.hostTime, hostTimeOfFrame(run.ring(), at));
    EXPECT_EQ(messages([&] { (void)run.jumpTo(songStart(2), "test", asked); }).first,
              "The previous jump is still under way.")
        << "a second jump waits until the first is crossed";

    deskA.playThrough(at + showRate);
    deskB.playThrough(at + showRate);
    expectShow(deskA, 0, at - fadeFrames, 0, unfaded, "before the fade");
    expectShow(deskA, at - fadeFrames, at, at - fadeFrames,
               [&](int64_t f) { return (float(at - f) - 0.5f) / float(fadeFrames); }, "the fade");
    expectShow(deskA, at, at + showRate, songStart(3), unfaded, "after the jump");
    expectShow(deskB, 0, at + showRate, -1, unfaded, "the silent output");

    const PlaybackReport report = run.report();
    ASSERT_EQ(report.jumps.size(), 1u);
    EXPECT_EQ(report.jumps[0], jump);
    EXPECT_EQ(report.endpoints.at(0).underrunFrames, 0u);
    EXPECT_GE(report.position, songStart(3)) << "reports give the show frame after the jump";
    EXPECT_FALSE(report.held);
    std::cout << "[ figures  ] jump lands " << double(jump.hostTime - asked) / 1e6 << " ms after the command; "
              << "refill wait " << jump.refillMilliseconds << " ms\n";

    // The next jump, once the first is crossed, goes back before it.
    const PlaybackJump back = run.jumpTo(songStart(1), "test: goto song-1", show_host_time());
    deskA.playThrough(back.runFrame + showRate / 2);
    expectShow(deskA, back.runFrame - fadeFrames, back.runFrame, songStart(3) + back.runFrame - fadeFrames - at,
               [&](int64_t f) { return (float(back.runFrame - f) - 0.5f) / float(fadeFrames); }, "the second fade");
    expectShow(deskA, back.runFrame, back.runFrame + showRate / 2, songStart(1), unfaded, "after the second jump");
    run.stop();
}

TEST_F(PlaybackRunJumpTest, AHoldFallsSilentAtTheSongsEndOnEveryLaneAndGoStartsTheNextSongFromItsFirstFrame) {
    const OutputDevice a = outputDevice(11, "Desk A", 3);
    const int64_t from = songStart(2) - showRate;  // one second before song 1 ends
    PlaybackRun run(threeSongs(), {a}, RouteMode::patch, 0, from);
    Device desk{*platform.outputs()[0], run.ring()};
    desk.playThrough(showRate / 4);
    run.holdAt(songStart(2), songStart(2), "test: hold", show_host_time());
    EXPECT_FALSE(run.report().held) << "the song still plays";

    desk.playThrough(showRate + showRate / 2);
    const PlaybackReport held = run.report();
    EXPECT_TRUE(held.held);
    EXPECT_EQ(held.heldAtFrame, songStart(2));
    EXPECT_EQ(held.position, songStart(2) - 1) << "held at the last frame of song 1";
    EXPECT_FALSE(held.finished);
    ASSERT_EQ(held.jumps.size(), 1u);
    EXPECT_TRUE(held.jumps[0].held);
    EXPECT_EQ(held.jumps[0].runFrame, showRate) << "the hold begins where song 1 ends";

    const uint64_t asked = show_host_time();
    const PlaybackJump go = run.jumpTo(songStart(2), "test: go", asked);
    desk.playThrough(go.runFrame + showRate / 2);
    expectShow(desk, 0, showRate - fadeFrames, from, unfaded, "song 1");
    expectShow(desk, showRate - fadeFrames, showRate, songStart(2) - fadeFrames,
               [&](int64_t f) { return (float(showRate - f) - 0.5f) / float(fadeFrames); }, "the fade into the hold");
    expectShow(desk, showRate, go.runFrame, -1, unfaded, "the hold");
    expectShow(desk, go.runFrame, go.runFrame + showRate / 2, songStart(2), unfaded, "song 2 after go");

    const PlaybackReport after = run.report();
    EXPECT_FALSE(after.held);
    EXPECT_EQ(after.endpoints.at(0).underrunFrames, 0u);
    EXPECT_EQ(after.jumps.size(), 2u);
    std::cout << "[ figures  ] go lands " << double(go.hostTime - asked) / 1e6 << " ms after the command; "
              << "refill wait " << go.refillMilliseconds << " ms (read ahead during the hold)\n";
    run.stop();
}

TEST_F(PlaybackRunJumpTest, AHoldTakenOffBeforeTheSongEndsLetsTheShowPlayOn) {
    const OutputDevice a = outputDevice(11, "Desk A", 3);
    const int64_t from = songStart(2) - showRate;
    PlaybackRun run(threeSongs(), {a}, RouteMode::patch, 0, from);
    Device desk{*platform.outputs()[0], run.ring()};
    desk.playThrough(showRate / 4);
    // Three seconds out of the ring's reach: the hold waits unplaced.
    run.holdAt(songStart(3), songStart(3), "test: hold", show_host_time());
    EXPECT_TRUE(run.cancelHold());
    EXPECT_FALSE(run.cancelHold()) << "nothing left to take off";
    desk.playThrough(2 * showRate);
    expectShow(desk, 0, 2 * showRate, from, unfaded, "the show playing on");
    EXPECT_TRUE(run.report().jumps.empty());
    run.stop();
}

// An output that comes back after a jump is told the show frame of the
// place the show moved to, not the ring's own count from the start.
TEST_F(PlaybackRunJumpTest, AnOutputThatRejoinsAfterAJumpIsMarkedAtTheNewPlace) {
    platform.devices[0].channels = 3;
    PlaybackRun run(threeSongs(), {outputDevice(11, "Desk A", 3)}, RouteMode::patch, 0);
    FakeOutputStream& first = *platform.outputs()[0];
    Device desk{first, run.ring()};
    desk.playThrough(showRate / 2);
    const PlaybackJump jump = run.jumpTo(songStart(3), "test: goto song-3", show_host_time());
    desk.playThrough(jump.runFrame + showRate / 4);

    first.gone = true;
    std::erase_if(platform.devices, [](const FakeDevice& device) { return device.id == 11; });
    ASSERT_EQ(run.watchOutputs(false).changes.size(), 1u);
    platform.addDevice(21, "Desk A").channels = 3;
    std::vector<OutputChange> changes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (changes.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        changes = run.watchOutputs(false).changes;
    }
    ASSERT_EQ(changes.size(), 1u) << "rejoined within a second";
    ASSERT_EQ(changes[0].kind, OutputChange::Kind::rejoined);
    const int64_t expected = songStart(3) + (ringFrameNow(run.ring()) - jump.runFrame);
    EXPECT_GE(changes[0].mark.showFrame, songStart(3)) << "the mark lies on the leg after the jump";
    EXPECT_NEAR(double(changes[0].mark.showFrame), double(expected), double(showRate) / 10);
    run.stop();
}

} // namespace
} // namespace lumetra

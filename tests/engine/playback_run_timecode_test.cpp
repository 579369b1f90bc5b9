// The timecode on a run's LTC port, through the fake platform: what the
// outputs hand to the device, whatever the gain, the start frame, a jump
// or a hold.
#include "engine/core/show_engine.h"
#include "engine/playback_run_fixture.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"
#include "support/test_files.h"
#include "tools/checkcapture/timecode_check.h"
#include "tools/showwriter/show_writer.h"
#include "tools/showwriter/signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

double wallNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// testShow with the timecode on port 4, 25 fps from 01:00:00:00.
const PlaybackTimeline& timecodeShow() {
    static const std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    static const PlaybackTimeline timeline = [] {
        sw::ShowSpec show = sw::minimalShow(8 * showRate);
        show.timecodeFPS = 25;
        show.songs[0].timecodeStartFrame = 3600 * showRate;
        show.patch.push_back({"ltc", "CONTROL", {4}});
        sw::writeShow(folder->path() / "show", show);
        return PlaybackTimeline::load(folder->path() / "show");
    }();
    return timeline;
}

// Four songs of two seconds at 25 fps, each starting a new hour of its
// own, the music on port 1, the click on 3 and the timecode on port 4.
const PlaybackTimeline& fourHours() {
    static const std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    static const PlaybackTimeline timeline = [] {
        sw::ShowSpec show{.title = "Four hours", .sampleRate = showRate, .timecodeFPS = 25};
        for (int song = 1; song <= 4; ++song) {
            sw::SongSpec spec{.id = "song-" + std::to_string(song), .title = "Song " + std::to_string(song),
                              .folder = "song" + std::to_string(song), .frames = 2 * showRate,
                              .timecodeStartFrame = int64_t(song) * 3600 * showRate};
            spec.stems = {{.role = "music", .channels = 1, .signal = sw::Signal([song](int64_t frame, int) {
                               return sw::testSignal(frame + (int64_t(song) << 36), 0);
                           })}};
            show.songs.push_back(spec);
        }
        show.patch = {{"music", "FOH", {1}}, {"click", "IEM", {3}}, {"ltc", "CONTROL", {4}}};
        sw::writeShow(folder->path() / "show", show);
        return PlaybackTimeline::load(folder->path() / "show");
    }();
    return timeline;
}

class PlaybackRunTimecode : public PlaybackRunTest {
protected:
    OutputDevice desk4 = outputDevice(11, "Desk A", 4);
};

TEST_F(PlaybackRunTimecode, ThePortCarriesTheTimecodeAtItsLevelWhateverTheGainAndTheStart) {
    const double later = wallNow() + 30;  // the pre-fill alone is rendered
    const PlaybackTimeline& show = timecodeShow();
    const int64_t lanes = show.lanes();
    struct Case {
        double gainDB;
        double levelDB;
        int64_t from;
    };
    for (const Case c : {Case{0, -18, 0}, Case{-20, -18, 12345}, Case{-60, -3, 5 * showRate + 7}, Case{-36, -30, 999}}) {
        SCOPED_TRACE("gain " + std::to_string(c.gainDB) + ", level " + std::to_string(c.levelDB) + ", from " +
                     std::to_string(c.from));
        PlaybackRun run(show, {desk4}, RouteMode::patch, c.gainDB, c.from, later, false, c.levelDB);
        const auto gain = float(std::pow(10.0, c.gainDB / 20.0));
        TimecodeSignal signal(show.manifest, std::pow(10.0, c.levelDB / 20.0) / double(gain));
        const int64_t count = std::min<int64_t>(2 * showRate, show.frames() - c.from);
        // A run from the top puts these samples at these show frames.
        std::vector<float> ltc(static_cast<size_t>(c.from + count));
        const int64_t lane = 0;
        signal.render(0, c.from + count, ltc.data(), 1, {&lane, 1});
        const std::vector<float> music = TimelineReader(show, c.from).read(c.from, count);
        float peak = 0;
        for (int64_t f = 0; f + int64_t(bufferFrames) <= count; f += bufferFrames) {
            const std::vector<float> samples = renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), f));
            for (int64_t j = 0; j < int64_t(bufferFrames); ++j) {
                const float got = samples[size_t(j * 4 + 3)];
                const float want = std::clamp(ltc[size_t(c.from + f + j)] * gain, -1.0f, 1.0f);
                ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "show frame " << c.from + f + j;
                ASSERT_EQ(samples[size_t(j * 4)], music[size_t((f + j) * lanes)] * gain) << "the music beside it";
                peak = std::max(peak, std::abs(got));
            }
        }
        EXPECT_NEAR(20 * std::log10(peak), c.levelDB, 0.01);
        const PlaybackReport report = run.report();
        ASSERT_TRUE(report.timecode.has_value());
        EXPECT_EQ(*report.timecode, signal.timecode().frameAt(report.position)->timecode.text());
    }
}

// After a jump, and after go ends a hold, the LTC port carries the new
// song's own timecode from its first frame: the samples a run from the top
// puts at those show frames, and libltc's decoder reads the song's start
// timecode at the jump's frame and every whole frame after it. The hold
// itself is silence on every port, the LTC port too.
TEST_F(PlaybackRunTimecode, AfterAJumpAndAfterGoTheTimecodeIsTheNewSongsOwnFromItsFirstFrameAndAHoldIsSilent) {
    const PlaybackTimeline& show = fourHours();
    const auto songStart = [&](int song) { return show.manifest.setlist.at(size_t(song - 1)).startFrame; };
    const double gainDB = -6;
    const auto gain = float(std::pow(10.0, gainDB / 20.0));
    TimecodeSignal signal(show.manifest, std::pow(10.0, -18.0 / 20.0) / double(gain));
    std::vector<float> ltc(static_cast<size_t>(show.frames()));
    const int64_t lane = 0;
    signal.render(0, show.frames(), ltc.data(), 1, {&lane, 1});

    PlaybackRun run(show, {desk4}, RouteMode::patch, gainDB, 0);
    const FakeOutputStream& stream = *platform.outputs().back();
    std::vector<float> got;  // ring frame f at f × 4
    int64_t next = 0;
    const auto playThrough = [&](int64_t until) {
        while (next < until) {
            waitForRingFrame(run.ring(), next - 2 * int64_t(bufferFrames));
            const std::vector<float> samples = renderAt(stream, hostTimeOfFrame(run.ring(), next));
            got.insert(got.end(), samples.begin(), samples.end());
            next += bufferFrames;
        }
    };
    const auto port = [&](int64_t ringFrame, int64_t index) { return got.at(size_t(ringFrame * 4 + index)); };
    // Ring frames [from, to) carry show frames from `showFrame` on, as a run from the top has them.
    const auto expectTimecode = [&](int64_t from, int64_t to, int64_t showFrame, const std::string& what) {
        SCOPED_TRACE(what);
        for (int64_t f = from; f < to; ++f) {
            const float want = std::clamp(ltc[size_t(showFrame + f - from)] * gain, -1.0f, 1.0f);
            ASSERT_EQ(std::bit_cast<uint32_t>(port(f, 3)), std::bit_cast<uint32_t>(want))
                << "ring frame " << f << ", show frame " << showFrame + f - from;
        }
        std::vector<float> recorded(got.begin() + from * 4, got.begin() + to * 4);
        const auto decoded = checkcapture::decodeTimecode(recorded.data(), to - from, 4, 3, showRate / 25);
        const checkcapture::TimecodeCheck check =
            checkcapture::checkTimecode(decoded, signal.timecode(), showFrame, showFrame, showFrame + (to - from));
        for (const std::string& fault : check.faults) {
            ADD_FAILURE() << fault;
        }
        EXPECT_GT(check.wholeFrames, 0);
        EXPECT_EQ(check.matchedFrames, check.wholeFrames);
        EXPECT_EQ(check.unexpectedFrames, 0);
        EXPECT_EQ(check.firstTimecode, signal.timecode().frameAt(showFrame)->timecode.text())
            << "the first frame decoded is the song's own first";
    };

    playThrough(showRate / 2);
    const PlaybackJump jump = run.jumpTo(songStart(3), "test: goto song-3", show_host_time());
    playThrough(jump.runFrame + showRate / 4);
    expectTimecode(0, jump.runFrame - showRate / 200, 0, "song 1 before the jump's fade");
    EXPECT_EQ(run.report().timecode, signal.timecode().frameAt(run.report().position)->timecode.text());

    run.holdAt(songStart(4), songStart(4), "test: hold", show_host_time());
    const int64_t holdRunFrame = jump.runFrame + (songStart(4) - songStart(3));
    playThrough(holdRunFrame + showRate / 2);
    ASSERT_TRUE(run.report().held);
    const PlaybackJump go = run.jumpTo(songStart(4), "test: go", show_host_time());
    playThrough(go.runFrame + showRate);

    ASSERT_EQ(run.report().jumps.size(), 3u);
    EXPECT_EQ(run.report().jumps[1].runFrame, holdRunFrame);
    expectTimecode(jump.runFrame, holdRunFrame - showRate / 200, songStart(3), "song 3 after the jump");
    for (int64_t f = holdRunFrame; f < go.runFrame; ++f) {
        for (int64_t k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(port(f, k)), 0u) << "ring frame " << f << " port " << k + 1 << " in the hold";
        }
    }
    expectTimecode(go.runFrame, go.runFrame + showRate, songStart(4), "song 4 after go");
    run.stop();
}

TEST_F(PlaybackRunTimecode, TheStereoPreviewNeverCarriesTheTimecode) {
    const double later = wallNow() + 30;
    PlaybackRun run(timecodeShow(), {desk4}, RouteMode::monitor, 0, 0, later);
    const int64_t lanes = timecodeShow().lanes();
    const std::vector<float> expected = TimelineReader(timecodeShow(), 0).read(0, showRate);
    for (int64_t f = 0; f < showRate; f += bufferFrames) {
        const std::vector<float> samples = renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), f));
        for (int64_t j = 0; j < int64_t(bufferFrames); ++j) {
            ASSERT_EQ(samples[size_t(j * 4)], expected[size_t((f + j) * lanes + lanes - 2)]) << "frame " << f + j;
            ASSERT_EQ(samples[size_t(j * 4 + 1)], expected[size_t((f + j) * lanes + lanes - 1)]) << "frame " << f + j;
            ASSERT_EQ(samples[size_t(j * 4 + 2)], 0.0f);
            ASSERT_EQ(samples[size_t(j * 4 + 3)], 0.0f);
        }
    }
}

TEST_F(PlaybackRunTimecode, ReportsWithoutAnLtcPatchHaveNoTimecode) {
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, 0, 0, wallNow() + 30);
    EXPECT_FALSE(run.report().timecode.has_value());
    EXPECT_FALSE(run.report().toJSON().contains("timecode"));
}

TEST_F(PlaybackRunTimecode, TheLevelIsRefusedOutsideMinus30ToMinus3) {
    const double later = wallNow() + 30;
    for (const double level : {-30.5, -2.9, 0.0}) {
        SCOPED_TRACE(level);
        const auto [english, chinese] = messages(
            [&] { PlaybackRun run(timecodeShow(), {desk4}, RouteMode::patch, 0, 0, later, false, level); });
        EXPECT_EQ(english, "The LTC level must be between −30 and −3 dBFS.");
        EXPECT_EQ(chinese, "LTC電平須在−30到−3 dBFS內。");
    }
}

} // namespace
} // namespace lumetra

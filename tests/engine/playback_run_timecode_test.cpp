// The timecode on a run's LTC port, through the fake platform: what the
// outputs hand to the device, whatever the gain and the start frame.
#include "engine/playback_run_fixture.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>
#include <memory>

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

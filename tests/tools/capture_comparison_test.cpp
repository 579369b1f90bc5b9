// The demo's capture check: where a recording lies in the show, and which of
// its differences are quanta the recording lost rather than wrong samples.
#include "tools/checkcapture/capture_comparison.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace lumetra::checkcapture {
namespace {

constexpr int64_t showFrames = 1000;

// A show whose frames are all different and sound in both channels.
ExpectedMix showMix() {
    ExpectedMix mix;
    // Not zero, so a result given as an index into the mix cannot pass for a show frame number.
    mix.firstFrame = 5000;
    for (int64_t f = 0; f < showFrames; ++f) {
        // Starting from f + 1 keeps frame 0 from being silent, and dividing by a power of two
        // keeps each value exact in a float.
        mix.samples.push_back(float(f + 1) / 1024.0f);
        mix.samples.push_back(-float(f + 1) / 2048.0f);
    }
    return mix;
}

// 300 frames of silence, then show frames 100 … 899.
StereoFrames recordingOf(const ExpectedMix& mix) {
    // 600 samples are 300 stereo frames. Sample 200 of the mix begins its frame 100, so recording
    // frame k holds mix frame k - 200, up to recording frame 1099.
    StereoFrames recording(600, 0.0f);
    recording.insert(recording.end(), mix.samples.begin() + 200, mix.samples.begin() + 1800);
    return recording;
}

// Each case spoils a fresh copy of the recording and states how many frames then differ, and how
// many of those count as silent: the ones whose differing samples are all zero.
TEST(CaptureComparison, LostQuantaInOneChannelOrBothAreSilentAndOtherDifferencesAreNot) {
    struct Case {
        std::string what;
        std::function<void(StereoFrames&)> spoil;
        int64_t differing;
        int64_t silent;
    };
    const std::vector<Case> cases = {
        {"exact", [](StereoFrames&) {}, 0, 0},
        {"a quantum lost in both channels",
         [](StereoFrames& r) { std::fill(r.begin() + 2 * 500, r.begin() + 2 * 516, 0.0f); }, 16, 16},
        {"a quantum lost in the left channel only",
         [](StereoFrames& r) {
             // The right channel keeps its show samples, yet each of these 16 frames counts once
             // as differing and once as silent.
             for (size_t k = 500; k < 516; ++k) {
                 r[k * 2] = 0.0f;
             }
         },
         16, 16},
        {"negative zero is silence too", [](StereoFrames& r) { r[2 * 700 + 1] = -0.0f; }, 1, 1},
        {"a wrong sample beside a lost one",
         [](StereoFrames& r) {
             // The left sample alone would pass as lost, but the 0.5 beside it is neither zero nor
             // the show, so the frame is not silent.
             r[2 * 600] = 0.0f;
             r[2 * 600 + 1] = 0.5f;
         },
         1, 0},
        {"a frame of another place in the show",
         [](StereoFrames& r) {
             // Recording frame 900 holds mix frame 700, put here where mix frame 600 belongs. It
             // sounds, so it differs without being silent.
             r[2 * 800] = r[2 * 900];
             r[2 * 800 + 1] = r[2 * 900 + 1];
         },
         1, 0},
    };
    const ExpectedMix mix = showMix();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoFrames recording = recordingOf(mix);
        c.spoil(recording);
        const RecordingComparison result = compareRecording(recording, mix, std::nullopt);
        // An assertion, since the counts below mean nothing for a misplaced recording. The
        // expected place is 5000 + 100 = 5100, and the last frame heard is 5899.
        ASSERT_EQ(result.firstShowFrame, mix.firstFrame + 100);
        EXPECT_EQ(result.firstRecordedAt, 300);
        EXPECT_EQ(result.lastShowFrame, mix.firstFrame + 899);
        EXPECT_EQ(result.differingFrames, c.differing);
        EXPECT_EQ(result.silentFrames, c.silent);
    }
}

TEST(CaptureComparison, ARecordingResumesLaterInTheShowAfterAStallButNeverHearsAStretchTwice) {
    struct Case {
        std::string what;
        std::function<void(StereoFrames&)> spoil;
        int64_t resumes;
        int64_t differing;
        int64_t silent;
        int64_t lastShowFrame;
        int64_t skipped;
    };
    // Recording frame 500 holds show frame 300.
    const auto at = [](int64_t recordingFrame) { return std::ptrdiff_t(2 * recordingFrame); };
    const std::vector<Case> cases = {
        {"a quantum the server added: silence, then the show where it stopped",
         [&](StereoFrames& r) { r.insert(r.begin() + at(500), 2 * 16, 0.0f); }, 1, 16, 16, 899, 0},
        {"a stall the player went ahead over: the show jumps on",
         [&](StereoFrames& r) { r.erase(r.begin() + at(500), r.begin() + at(532)); }, 1, 0, 0, 899, 32},
        {"lost quanta and a jump ahead together",
         [&](StereoFrames& r) {
             r.erase(r.begin() + at(500), r.begin() + at(532));
             std::fill(r.begin() + at(500), r.begin() + at(516), 0.0f);
         },
         1, 16, 16, 899, 32},
        {"fifteen quanta lost as one jump",
         [&](StereoFrames& r) { r.erase(r.begin() + at(450), r.begin() + at(450 + 15 * 16)); }, 1, 0, 0, 899, 240},
        {"a stretch heard twice",
         [&](StereoFrames& r) {
             const StereoFrames again(r.begin() + at(400), r.begin() + at(500));
             r.insert(r.begin() + at(500), again.begin(), again.end());
         },
         // Wrong from the repeat until a whole stretch matches after it.
         1, 128, 0, 899, 0},
    };
    const ExpectedMix mix = showMix();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoFrames recording = recordingOf(mix);
        c.spoil(recording);
        const RecordingComparison result = compareRecording(recording, mix, std::nullopt);
        ASSERT_EQ(result.firstShowFrame, mix.firstFrame + 100);
        EXPECT_EQ(result.resumes, c.resumes);
        EXPECT_EQ(result.differingFrames, c.differing);
        EXPECT_EQ(result.silentFrames, c.silent);
        EXPECT_EQ(result.lastShowFrame, mix.firstFrame + c.lastShowFrame);
        EXPECT_EQ(result.skippedFrames, c.skipped);
        EXPECT_EQ(result.lostShowFrames(), c.silent + c.skipped);
    }
}

TEST(CaptureComparison, ARecordingOfNothingInTheShowIsNotPlaced) {
    const ExpectedMix mix = showMix();
    StereoFrames recording(400, 0.0f);
    EXPECT_EQ(compareRecording(recording, mix, std::nullopt).firstShowFrame, std::nullopt) << "silence";
    // Sample 200 is the left one of frame 100; its right neighbour stays zero, which no frame of
    // the mix has.
    recording[200] = 0.25f;  // no show frame holds (0.25, 0)
    EXPECT_EQ(compareRecording(recording, mix, std::nullopt).firstShowFrame, std::nullopt) << "a stray sample";
}

TEST(CaptureComparison, APredictedFramePicksTheNearestOfRepeatedStretches) {
    // The same 200 frames twice: the prediction decides which one was heard.
    ExpectedMix mix;
    for (int repeat = 0; repeat < 2; ++repeat) {
        for (int64_t f = 0; f < 200; ++f) {
            mix.samples.push_back(float(f + 1) / 1024.0f);
            mix.samples.push_back(-float(f + 1) / 1024.0f);
        }
    }
    // Mix frames 10 to 149, which match equally well 200 frames later, at 210.
    const StereoFrames recording(mix.samples.begin() + 2 * 10, mix.samples.begin() + 2 * 150);
    EXPECT_EQ(compareRecording(recording, mix, std::nullopt).firstShowFrame, 10);
    // The prediction of 205 lies 5 frames from 210 but 195 from 10, so the second stretch is
    // chosen.
    EXPECT_EQ(compareRecording(recording, mix, 205).firstShowFrame, 210);
    EXPECT_EQ(compareRecording(recording, mix, 205).differingFrames, 0);
}

} // namespace
} // namespace lumetra::checkcapture

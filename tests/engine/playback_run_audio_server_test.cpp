// A whole playback run through the private audio server: a tiny show played
// in monitor mode on a loopback device comes back as the FOH preview times
// the gain, sample for sample. Skipped when no such server is reachable.
#include "engine/output_device.h"
#include "engine/playback_run.h"
#include "engine/show_engine.h"
#include "package/timeline_reader.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace lumetra {
namespace {

using lumetra::testing::usePrivateServerWhenNoneIsNamed;

TEST(AudioServerPlaybackRun, MonitorModeBringsBackThePreviewTimesTheGainBitExactly) {
    usePrivateServerWhenNoneIsNamed();
    std::optional<OutputDevice> loopback;
    try {
        for (const OutputDevice& device : OutputDevice::outputs()) {
            if (device.name == "Lumetra Loopback A") {
                loopback = device;
            }
        }
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no audio server: " << error.what();
    }
    if (!loopback) {
        GTEST_SKIP() << "the private audio server does not run (scripts/audio-server start)";
    }

    testing::TemporaryFolder folder;
    showwriter::writeShow(folder.path() / "show", showwriter::minimalShow(48000));
    const PlaybackTimeline show = PlaybackTimeline::load(folder.path() / "show");
    const int64_t frames = show.frames();
    const float gain = float(std::pow(10.0, -36.0 / 20.0));
    TimelineReader reader(show, 0);
    const std::vector<float> block = reader.read(0, frames);
    std::vector<float> expected(size_t(frames) * 2);
    for (int64_t f = 0; f < frames; ++f) {
        for (int64_t c = 0; c < 2; ++c) {
            expected[size_t(f * 2 + c)] = block[size_t(f * show.lanes() + show.outputChannels + c)] * gain;
        }
    }

    // The server or the virtual machine can stall a real-time thread for a
    // quantum, leaving a silent gap in the loopback: such an attempt is run
    // again, twice at most. Wrong samples fail at once.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        int32_t status = 0;
        ShowCapture* capture = show_capture_open(loopback->id, 2, 48000, 4 * 48000, &status);
        ASSERT_NE(capture, nullptr) << "capture status " << status;
        PlaybackReport report;
        {
            PlaybackRun run(show, {*loopback}, RouteMode::monitor, -36);
            while (!(report = run.report()).finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            run.stop();
        }
        show_capture_stop(capture);
        const float* recorded = show_capture_buffer(capture);
        const int64_t recordedFrames = show_capture_frames(capture);
        int64_t downbeat = 0;
        while (downbeat < recordedFrames && recorded[downbeat * 2] == 0.0f && recorded[downbeat * 2 + 1] == 0.0f) {
            ++downbeat;
        }
        // A stalled thread leaves a silent gap, and every frame after it
        // shifts: the first wrong sample only fails when no gap came before.
        int64_t gaps = 0;
        std::optional<int64_t> wrong;
        for (int64_t f = 0; f < frames && !wrong; ++f) {
            const int64_t at = downbeat + f;
            const float left = at < recordedFrames ? recorded[at * 2] : 0.0f;
            const float right = at < recordedFrames ? recorded[at * 2 + 1] : 0.0f;
            if (left == 0.0f && right == 0.0f) {
                ++gaps;
            } else if (left != expected[size_t(f * 2)] || right != expected[size_t(f * 2 + 1)]) {
                wrong = f;
            }
        }
        show_capture_free(capture);
        if (wrong && gaps == 0) {
            FAIL() << "frame " << *wrong << " came back wrong";
        }
        ASSERT_EQ(report.endpoints.size(), 1u);
        EXPECT_EQ(report.endpoints[0].underrunFrames, 0u);
        EXPECT_EQ(report.endpoints[0].malformedBuffers, 0u);
        EXPECT_FALSE(report.endpoints[0].physical);
        EXPECT_EQ(report.endpoints[0].nextFrame >= frames, true);
        if ((gaps == 0 && !wrong) || attempt == 3) {
            EXPECT_EQ(gaps, 0);
            EXPECT_FALSE(wrong);
            EXPECT_EQ(report.endpoints[0].signalFrames, uint64_t(frames));
            return;
        }
    }
}

} // namespace
} // namespace lumetra

// A whole playback run through the private audio server: a tiny show played
// in monitor mode on a loopback device comes back as the FOH preview times
// the gain, sample for sample. Skipped when no such server is reachable.
#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"
#include "engine/playback_run.h"
#include "package/timeline_reader.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"
#include "support/show_recording.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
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
    // quantum, leaving a gap in the loopback: such an attempt is run again.
    // Wrong samples fail at once.
    testing::retryWhileGaps([&](int attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        int32_t status = 0;
        ShowCapture* capture = show_capture_open(loopback->id, 2, 48000, 4 * 48000, &status);
        if (capture == nullptr) {
            ADD_FAILURE() << "capture status " << status;
            return testing::Match::wrong;
        }
        PlaybackReport report;
        {
            PlaybackRun run(show, {*loopback}, RouteMode::monitor, -36);
            while (!(report = run.report()).finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            run.stop();
        }
        show_capture_stop(capture);
        const float* buffer = show_capture_buffer(capture);
        const testing::Frames recording(buffer, buffer + size_t(show_capture_frames(capture)) * 2);
        show_capture_free(capture);
        const int64_t downbeat = testing::firstSounding(recording);
        if (downbeat < 0) {
            ADD_FAILURE() << "the recording is silent";
            return testing::Match::wrong;
        }
        // Frame 0 must be the first sounding frame; a recording that lost
        // the quantum holding it and starts later in the show is a gap.
        const testing::Match match = testing::holdsShowFrom(recording, downbeat, expected, 0, frames);
        if (match == testing::Match::wrong) {
            return match;
        }
        if (report.endpoints.size() != 1) {
            ADD_FAILURE() << report.endpoints.size() << " endpoints reported instead of 1";
            return testing::Match::wrong;
        }
        EXPECT_EQ(report.endpoints[0].underrunFrames, 0u);
        EXPECT_EQ(report.endpoints[0].malformedBuffers, 0u);
        EXPECT_FALSE(report.endpoints[0].physical);
        EXPECT_EQ(report.endpoints[0].nextFrame >= frames, true);
        if (match == testing::Match::exact) {
            EXPECT_EQ(report.endpoints[0].signalFrames, uint64_t(frames));
        }
        return match;
    });
}

// The raw file behind "Lumetra ALSA 32": what the device's S32_LE hardware
// received. Where scripts/audio-server keeps it.
std::filesystem::path alsa32RawFile() {
    if (const char* named = std::getenv("LUMETRA_ALSA32_RAW"); named != nullptr && *named != '\0') {
        return named;
    }
    const auto folder = testing::privateAudioServerFolder();
    return folder ? std::filesystem::path(*folder) / "alsa32.raw" : std::filesystem::path();
}

// The raw S32_LE frames as float: a 24-bit sample in the top bits of a word
// is exact in float; a word with anything in its low byte was not written by
// a bit-exact path and comes back as a NaN, which matches no show sample.
testing::Frames s32AsFloat(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::Frames frames(bytes.size() / 8 * 2);
    for (size_t i = 0; i < frames.size(); ++i) {
        int32_t word = 0;
        std::memcpy(&word, bytes.data() + i * 4, 4);
        frames[i] = (word & 0xff) != 0 ? std::numeric_limits<float>::quiet_NaN()
                                       : float(double(word) / 2147483648.0);
    }
    return frames;
}

// Waits until the file stops growing: the node suspends when the stream has
// gone, and closes its PCM.
void waitUntilStill(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = std::filesystem::file_size(file, error);
        if (now == size && i >= 3) {
            return;
        }
        size = now;
    }
}

TEST(AudioServerPlaybackRun, AnIntegerDeviceGetsA24BitShowBitExactly) {
    usePrivateServerWhenNoneIsNamed();
    if (const auto why = testing::audioServerMissing({"Lumetra ALSA 32"})) {
        GTEST_SKIP() << *why;
    }
    const OutputDevice device = OutputDevice::pick("Lumetra ALSA 32", OutputDevice::outputs());
    // Its hardware takes S32_LE only, yet the server takes float from a
    // stream; nothing in its properties names a bus.
    EXPECT_TRUE(device.playable);
    EXPECT_EQ(device.transport, AudioTransport::unknown);
    EXPECT_EQ(device.channels, 2);
    const std::filesystem::path raw = alsa32RawFile();

    testing::TemporaryFolder folder;
    showwriter::writeShow(folder.path() / "show", showwriter::minimalShow(96000));
    const PlaybackTimeline show = PlaybackTimeline::load(folder.path() / "show");
    const int64_t frames = show.frames();
    // At 0 dB the preview is the show's 24-bit stems themselves.
    const testing::Frames expected = testing::previewTimesGain(show, 0);
    for (const float sample : expected) {
        ASSERT_EQ(std::ldexp(double(sample), 23), std::round(std::ldexp(double(sample), 23)))
            << "the show is not 24-bit";
    }

    testing::retryWhileGaps([&](int attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        PlaybackReport report;
        {
            PlaybackRun run(show, {device}, RouteMode::monitor, 0);
            while (!(report = run.report()).finished) {
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
            run.stop();
        }
        waitUntilStill(raw);
        const testing::Frames recording = s32AsFloat(raw);
        const int64_t downbeat = testing::firstSounding(recording);
        if (downbeat < 0) {
            ADD_FAILURE() << "nothing sounding reached " << raw;
            return testing::Match::wrong;
        }
        const testing::Match match = testing::holdsShowFrom(recording, downbeat, expected, 0, frames);
        if (match == testing::Match::wrong) {
            return match;
        }
        EXPECT_EQ(report.endpoints.at(0).underrunFrames, 0u);
        EXPECT_TRUE(report.endpoints.at(0).physical);
        return match;
    });
}

} // namespace
} // namespace lumetra

// Patch mode end to end: the real player plays a show that uses most of 64
// ports on the private audio server's 64-channel loopback device
// (scripts/audio-server), and the test records all 64 channels of that
// device's capture side itself. Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "engine/platform/audio_platform.h"
#include "engine/platform/output_device.h"
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
constexpr int64_t deviceChannels = 64;
const std::string loopback64 = "Lumetra Loopback 64";
// Frames that must match after a skip before it counts as one.
constexpr int64_t quantumCheck = 64;
// Ports of the device that the show leaves unpatched.
const std::set<int64_t> unpatchedPorts{7, 20, 33, 50};

// One 1.5-second song whose stems, mono and stereo in every sample format,
// cover ports 1 to 64 but the unpatched ones, the click on port 64. Every
// stem carries its own signal, so a port that plays another's lane shows.
sw::ShowSpec patchShow() {
    sw::ShowSpec show{.title = "路由 Patch", .sampleRate = rate};
    sw::SongSpec song{.id = "song-1", .title = "全路由", .folder = "01 全路由", .frames = rate * 3 / 2};
    const auto signalOf = [](int64_t seed) {
        return sw::Signal([seed](int64_t frame, int channel) { return sw::testSignal(frame + seed * 1000003, channel); });
    };
    const std::array formats{sw::SampleFormat::int16, sw::SampleFormat::int24, sw::SampleFormat::int32,
                             sw::SampleFormat::float32};
    int64_t port = 1;
    const auto nextPort = [&] {
        while (unpatchedPorts.contains(port)) {
            ++port;
        }
        return port++;
    };
    for (int stem = 0; port < deviceChannels; ++stem) {
        const int channels = stem % 3 == 1 && port + 1 < deviceChannels ? 2 : 1;
        std::vector<int64_t> ports;
        for (int c = 0; c < channels; ++c) {
            ports.push_back(nextPort());
        }
        const std::string role = "stem-" + std::to_string(stem);
        song.stems.push_back({.role = role, .channels = channels, .format = formats[size_t(stem) % formats.size()],
                              .signal = signalOf(stem)});
        show.patch.push_back({role, stem % 2 == 0 ? "FOH" : "IEM", ports});
    }
    song.click.signal = signalOf(-1);
    show.patch.push_back({"click", "IEM", {deviceChannels}});
    show.songs.push_back(song);
    return show;
}

bool audible(float value) { return (std::bit_cast<uint32_t>(value) << 1) != 0; }

// All channels of a device's capture side, stored from the first callback
// that carries sound into a buffer allocated beforehand.
class Recording {
public:
    explicit Recording(int64_t capacityFrames)
        : samples_(size_t(capacityFrames * deviceChannels)), capacity_(capacityFrames) {}

    // The capture proc: runs on the capture stream's real-time thread.
    static void receive(void* client, const ShowTimeStamp*, const float* samples, uint32_t frames,
                        uint32_t channels) {
        auto& self = *static_cast<Recording*>(client);

        if (channels != uint32_t(deviceChannels)) {
            self.wrongShape_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const size_t count = size_t(frames) * channels;
        if (!self.sounding_) {
            self.sounding_ = std::any_of(samples, samples + count, audible);
            if (!self.sounding_) {
                return;
            }
        }
        const int64_t stored = self.frames_.load(std::memory_order_relaxed);
        const int64_t taken = std::min<int64_t>(frames, self.capacity_ - stored);
        std::memcpy(self.samples_.data() + stored * deviceChannels, samples, size_t(taken * deviceChannels) * sizeof(float));
        self.frames_.store(stored + taken, std::memory_order_release);
    }

    [[nodiscard]] int64_t frames() const { return frames_.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t wrongShape() const { return wrongShape_.load(); }
    [[nodiscard]] float at(int64_t frame, int64_t channel) const {
        return samples_[size_t(frame * deviceChannels + channel)];
    }
    [[nodiscard]] bool silentFrame(int64_t frame) const {
        return std::none_of(&samples_[size_t(frame * deviceChannels)], &samples_[size_t((frame + 1) * deviceChannels)],
                            audible);
    }

private:
    std::vector<float> samples_;
    int64_t capacity_;
    std::atomic<int64_t> frames_{0};
    std::atomic<uint32_t> wrongShape_{0};
    bool sounding_ = false;  // touched only by the capture thread
};

class AudioServerPatch : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivateServerWhenNoneIsNamed();
        std::vector<OutputDevice> devices;
        try {
            devices = OutputDevice::outputs();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "no audio server: " << error.what();
        }
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [](const OutputDevice& d) { return d.name == loopback64; });
        if (found == devices.end()) {
            GTEST_SKIP() << "the private audio server does not run (scripts/audio-server start)";
        }
        device_ = *found;
        ASSERT_EQ(device_.channels, deviceChannels);
        package_ = folder_.path() / "路由 show";
        sw::writeShow(package_, patchShow());
    }

    // Plays the show once in patch mode while recording the device, and
    // compares every channel of the recording with the port it carries.
    Match playAndCompare() {
        const PlaybackTimeline timeline = PlaybackTimeline::load(package_);
        EXPECT_EQ(timeline.outputChannels, deviceChannels);
        const int64_t frames = timeline.frames();
        const auto gain = float(std::pow(10.0, -6.0 / 20.0));
        const std::vector<float> show = TimelineReader(timeline, 0).read(0, frames);
        const int64_t lanes = timeline.lanes();

        // The show plus a second of silence behind it.
        auto recording = std::make_unique<Recording>(frames + rate);
        AudioCaptureStream* stream = nullptr;
        const int32_t status = AudioPlatform::current().startCapture(device_.id, uint32_t(deviceChannels), uint32_t(rate),
                                                                     &Recording::receive, recording.get(), stream);
        EXPECT_EQ(status, 0);
        if (status != 0) {
            return Match::wrong;
        }
        // The test's own recorder keeps the device running, so the player
        // must be told that a device in use is fine.
        const ChildResult result = runLumetra({"--run", package_.string(), "--a", loopback64, "--mode", "patch",
                                               "--gain", "-6", "--allow-default"});
        AudioPlatform::current().stopCapture(stream);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(recording->wrongShape(), 0u);
        if (HasFailure()) {
            return Match::wrong;
        }

        const int64_t recorded = recording->frames();
        const auto expectedAt = [&](int64_t f, int64_t c) {
            return std::clamp(show[size_t(f * lanes + c)] * gain, -1.0f, 1.0f);
        };
        // Recorded frame k holds show frame f on every channel.
        const auto holds = [&](int64_t k, int64_t f) {
            for (int64_t c = 0; c < deviceChannels; ++c) {
                if (std::bit_cast<uint32_t>(recording->at(k, c)) != std::bit_cast<uint32_t>(expectedAt(f, c))) {
                    return false;
                }
            }
            return true;
        };
        // A stalled cycle of the loaded audio graph silences all or, as the
        // server converts channel by channel, only some of the channels.
        const auto droppedOut = [&](int64_t k, int64_t f) {
            for (int64_t c = 0; c < deviceChannels; ++c) {
                if (!audible(recording->at(k, c)) && audible(expectedAt(f, c))) {
                    return true;
                }
            }
            return false;
        };
        // A cycle the loaded audio graph lost: from frame k on, the recording
        // goes on with a later stretch of the show.
        const auto skippedAhead = [&](int64_t k, int64_t f) {
            for (int64_t d = 1; d <= rate / 10 && f + d + quantumCheck <= frames && k + quantumCheck <= recorded; ++d) {
                int64_t same = 0;
                while (same < quantumCheck && holds(k + same, f + d + same)) {
                    ++same;
                }
                if (same == quantumCheck) {
                    return true;
                }
            }
            return false;
        };

        int64_t k0 = 0;
        while (k0 < recorded && recording->silentFrame(k0)) {
            ++k0;
        }
        for (int64_t f = 0; f < frames; ++f) {
            if (k0 + f >= recorded) {
                ADD_FAILURE() << "the recording ends before show frame " << f;
                return Match::wrong;
            }
            if (holds(k0 + f, f)) {
                continue;
            }
            if (f > 0 && (droppedOut(k0 + f, f) || skippedAhead(k0 + f, f))) {
                return Match::gap;
            }
            for (int64_t c = 0; c < deviceChannels; ++c) {
                const float got = recording->at(k0 + f, c);
                if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expectedAt(f, c))) {
                    ADD_FAILURE() << "show frame " << f << " on channel " << c + 1 << " came back as " << got
                                  << ", port " << c + 1 << " has " << expectedAt(f, c);
                    break;
                }
            }
            return Match::wrong;
        }
        for (int64_t k = k0 + frames; k < recorded; ++k) {
            if (!recording->silentFrame(k)) {
                ADD_FAILURE() << "sound " << k - k0 - frames << " frames after the end of the show";
                return Match::wrong;
            }
        }
        for (const int64_t port : unpatchedPorts) {
            for (int64_t k = 0; k < recorded; ++k) {
                if (audible(recording->at(k, port - 1))) {
                    ADD_FAILURE() << "unpatched port " << port << " sounded";
                    return Match::wrong;
                }
            }
        }
        return Match::exact;
    }

    // True once nothing plays on the device.
    bool freeWithin(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::vector<OutputDevice> devices = OutputDevice::outputs();
            const bool busy = std::any_of(devices.begin(), devices.end(),
                                          [&](const OutputDevice& d) { return d.id == device_.id && d.inUse; });
            if (!busy) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    OutputDevice device_;
};

TEST_F(AudioServerPatch, EveryPortReachesItsOwnChannelOfA64ChannelDeviceBitExactly) {
    // A stalled real-time thread of this virtual machine leaves a silent gap
    // or a lost cycle; only that earns another try.
    for (int tries = 1; tries <= gapAttempts; ++tries) {
        // The server is shared: another program playing on the device
        // would mix into the recording.
        if (!freeWithin(std::chrono::seconds(60))) {
            GTEST_SKIP() << loopback64 << " stays in use by another program";
        }
        if (playAndCompare() != Match::gap || HasFailure()) {
            return;
        }
        if (tries < gapAttempts) {
            sayRetryAfterGap();
        }
    }
    ADD_FAILURE() << "every attempt had a dropout";
}

} // namespace
} // namespace lumetra

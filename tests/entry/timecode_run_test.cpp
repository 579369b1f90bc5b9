// The LTC port end to end: the real player plays a show in patch mode on
// the private audio server's 64-channel loopback device, the test records
// the device's capture side itself and decodes the LTC channel with
// libltc's decoder. Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "entry/test_device_fixture.h"
#include "support/audio_server.h"
#include "tools/checkcapture/timecode_check.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "engine/platform/audio_platform.h"
#include "engine/platform/output_device.h"
#include "package/playback_timeline.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace lumetra::checkcapture;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
constexpr int64_t deviceChannels = 64;
const std::string loopback64 = "Lumetra Loopback 64";
constexpr int64_t musicPort = 1;
constexpr int64_t ltcPort = 4;
constexpr int64_t hourFrames = 3600 * rate;

bool audible(float value) { return (std::bit_cast<uint32_t>(value) << 1) != 0; }

// Songs with a mono test-signal stem on port 1 (front of house), the click
// on 3 and the timecode on port 4.
sw::ShowSpec timecodeShow(int64_t fps, const std::vector<std::array<int64_t, 3>>& songs) {
    sw::ShowSpec show{.title = "時間碼 Timecode", .sampleRate = rate, .timecodeFPS = fps};
    for (size_t i = 0; i < songs.size(); ++i) {
        sw::SongSpec song{.id = "song-" + std::to_string(i + 1), .title = "歌 " + std::to_string(i + 1),
                          .folder = "song-" + std::to_string(i + 1), .frames = songs[i][0],
                          .overlapFrames = songs[i][1], .timecodeStartFrame = songs[i][2]};
        song.stems = {{.role = "music", .channels = 1, .format = sw::SampleFormat::float32,
                       .signal = sw::Signal([i](int64_t frame, int) { return sw::testSignal(frame + int64_t(i) * 7777777, 0); })}};
        show.songs.push_back(song);
    }
    show.patch = {{"music", "FOH", {musicPort}}, {"click", "IEM", {3}}, {"ltc", "CONTROL", {ltcPort}}};
    return show;
}

// All channels of the device's capture side from the first callback that
// carries sound, into a buffer allocated beforehand.
class Recording {
public:
    Recording(int64_t channels, int64_t capacityFrames)
        : samples_(size_t(capacityFrames * channels)), channels_(channels), capacity_(capacityFrames) {}

    static void receive(void* client, const ShowTimeStamp*, const float* samples, uint32_t frames, uint32_t channels) {
        auto& self = *static_cast<Recording*>(client);
        if (channels != uint32_t(self.channels_)) {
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
        std::memcpy(self.samples_.data() + stored * self.channels_, samples, size_t(taken * self.channels_) * sizeof(float));
        self.frames_.store(stored + taken, std::memory_order_release);
    }

    [[nodiscard]] int64_t frames() const { return frames_.load(std::memory_order_acquire); }
    [[nodiscard]] uint32_t wrongShape() const { return wrongShape_.load(); }
    [[nodiscard]] float at(int64_t frame, int64_t channel) const { return samples_[size_t(frame * channels_ + channel)]; }
    [[nodiscard]] const float* data() const { return samples_.data(); }
    [[nodiscard]] int64_t channels() const { return channels_; }
    // The first recorded frame where the music or the timecode sounds.
    [[nodiscard]] int64_t firstSounding() const {
        int64_t k = 0;
        while (k < frames() && !audible(at(k, musicPort - 1)) && !audible(at(k, ltcPort - 1))) {
            ++k;
        }
        return k;
    }

private:
    std::vector<float> samples_;
    int64_t channels_;
    int64_t capacity_;
    std::atomic<int64_t> frames_{0};
    std::atomic<uint32_t> wrongShape_{0};
    bool sounding_ = false;
};

class AudioServerTimecode : public ::testing::Test {
protected:
    void SetUp() override {
        usePrivateServerWhenNoneIsNamed();
        if (const auto missing = audioServerMissing({loopback64})) {
            GTEST_SKIP() << *missing;
        }
        device_ = *deviceNamed(loopback64);
    }

    static std::optional<OutputDevice> deviceNamed(const std::string& name) {
        for (const OutputDevice& device : OutputDevice::outputs()) {
            if (device.name == name) {
                return device;
            }
        }
        return std::nullopt;
    }

    // Plays `show` from `from` at `gainDB` in patch mode while recording, and
    // checks the LTC channel: decoded by libltc, every whole frame with the
    // rule's timecode at the rule's frame and nothing else; its samples the
    // bits a run from the top puts at the same show frames; its peak
    // −18 dBFS. A music channel that lost frames (a stalled audio server)
    // makes the attempt a gap.
    Match playAndDecode(const sw::ShowSpec& show, int64_t from, double gainDB, std::optional<double> seconds) {
        const std::filesystem::path package = folder_.path() / ("show-" + std::to_string(++shows_));
        sw::writeShow(package, show);
        const PlaybackTimeline timeline = PlaybackTimeline::load(package);
        const int64_t frames = timeline.frames();
        const int64_t until = seconds ? std::min(frames, from + int64_t(*seconds * rate)) : frames;
        const auto gain = float(std::pow(10.0, gainDB / 20.0));
        const std::vector<float> music = TimelineReader(timeline, from).read(from, frames - from);
        const int64_t lanes = timeline.lanes();
        // What every output puts on the LTC port: the run writes the level
        // over the gain, the output scales by the gain.
        TimecodeSignal signal(timeline.manifest, std::pow(10.0, -18.0 / 20.0) / double(gain));
        std::vector<float> ltc(static_cast<size_t>(frames));
        const int64_t lane = 0;
        signal.render(0, frames, ltc.data(), 1, {&lane, 1});

        auto recording = std::make_unique<Recording>(deviceChannels, frames - from + 2 * rate);
        AudioCaptureStream* stream = nullptr;
        const int32_t status = AudioPlatform::current().startCapture(device_.id, uint32_t(deviceChannels), uint32_t(rate),
                                                                     &Recording::receive, recording.get(), stream);
        EXPECT_EQ(status, 0);
        if (status != 0) {
            return Match::wrong;
        }
        std::vector<std::string> arguments{"--run", package.string(), "--a", loopback64, "--mode", "patch",
                                           "--gain", std::to_string(gainDB), "--from", std::to_string(from),
                                           "--allow-default"};
        if (seconds) {
            arguments.insert(arguments.end(), {"--seconds", std::to_string(*seconds)});
        }
        const ChildResult result = runLumetra(arguments);
        AudioPlatform::current().stopCapture(stream);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(recording->wrongShape(), 0u);
        if (HasFailure()) {
            return Match::wrong;
        }
        EXPECT_NE(result.out.find("\"timecode\""), std::string::npos) << "the summary's report carries the timecode";

        // Recording frame k0 holds show frame `from`: the first sounding one.
        const int64_t recorded = recording->frames();
        const int64_t k0 = recording->firstSounding();
        const int64_t played = std::min(until - from, recorded - k0);
        for (int64_t f = 0; f < played; ++f) {
            const float expected = std::clamp(music[size_t(f * lanes + musicPort - 1)] * gain, -1.0f, 1.0f);
            if (std::bit_cast<uint32_t>(recording->at(k0 + f, musicPort - 1)) != std::bit_cast<uint32_t>(expected)) {
                return Match::gap;  // the music lost frames: the server stalled
            }
        }
        EXPECT_EQ(played, until - from) << "the recording ends early";
        float peak = 0;
        for (int64_t f = 0; f < played; ++f) {
            const float got = recording->at(k0 + f, ltcPort - 1);
            const float expected = std::clamp(ltc[size_t(from + f)] * gain, -1.0f, 1.0f);
            if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expected)) {
                ADD_FAILURE() << "show frame " << from + f << " of the LTC port is " << got << ", a run from the top has "
                              << expected;
                return Match::wrong;
            }
            peak = std::max(peak, std::abs(got));
        }
        EXPECT_NEAR(20 * std::log10(peak), -18.0, 0.5) << "at --gain " << gainDB;

        const auto decoded = decodeTimecode(recording->data() + k0 * deviceChannels, played, deviceChannels,
                                            ltcPort - 1, rate / show.timecodeFPS);
        const TimecodeCheck check = checkTimecode(decoded, signal.timecode(), from, from, until);
        for (const std::string& fault : check.faults) {
            ADD_FAILURE() << fault;
        }
        EXPECT_EQ(check.matchedFrames, check.wholeFrames);
        EXPECT_EQ(check.unexpectedFrames, 0) << "nothing but the rule's frames";
        std::cout << "[ decoded  ] " << check.matchedFrames << " of " << check.wholeFrames << " whole frames, "
                  << check.firstTimecode << " … " << check.lastTimecode << ", peak " << 20 * std::log10(peak)
                  << " dBFS at --gain " << gainDB << "\n";
        return HasFailure() ? Match::wrong : Match::exact;
    }

    TemporaryFolder folder_;
    OutputDevice device_;
    int shows_ = 0;
};

TEST_F(AudioServerTimecode, ThreeSongsAt25FpsEachANewHourDecodeAtEveryFrame) {
    // The second song starts 0.8 s before the first ends, off the first
    // song's frame grid; the third right at the second's end.
    const sw::ShowSpec show = timecodeShow(25, {{3 * rate, 0, 1 * hourFrames},
                                                {3 * rate, rate * 4 / 5, 2 * hourFrames},
                                                {2 * rate, 0, 3 * hourFrames}});
    retryWhileGaps([&](int) { return playAndDecode(show, 0, -6, std::nullopt); });
}

TEST_F(AudioServerTimecode, FromInsideTheSecondSongAt30FpsWithTheMusicTurnedDown) {
    const sw::ShowSpec show = timecodeShow(30, {{3 * rate, 0, hourFrames}, {4 * rate, rate / 2, hourFrames * 2 + 12345}});
    // 1.3 s into the second song, in the middle of a frame.
    const int64_t from = 3 * rate - rate / 2 + rate * 13 / 10 + 777;
    retryWhileGaps([&](int) { return playAndDecode(show, from, -20, 2.0); });
}

// Output A and B on two four-channel loopbacks of the test's own, each
// recorded by the test. The audible role moves from A to B at a frame the
// player reports: by the operator's cut, or because A's device went away.
class AudioServerTimecodeCut : public ::testing::Test {
protected:
    static constexpr int64_t channels = 4;

    void SetUp() override {
        usePrivateServerWhenNoneIsNamed();
        if (const auto missing = audioServerMissing({"Lumetra Loopback A"})) {
            GTEST_SKIP() << *missing;
        }
        a_ = std::make_unique<TemporaryLoopback>("lumetra_test_ltc_a", "Lumetra Test LTC A", int(channels));
        b_ = std::make_unique<TemporaryLoopback>("lumetra_test_ltc_b", "Lumetra Test LTC B", int(channels));
        ASSERT_TRUE(a_->ready() && b_->ready()) << "could not create the four-channel loopbacks with pw-cli";
        package_ = folder_.path() / "cut";
        sw::writeShow(package_, timecodeShow(25, {{2 * rate, 0, hourFrames}, {3 * rate, rate / 3, 2 * hourFrames}}));
    }

    static OutputDevice named(const std::string& name) {
        for (const OutputDevice& device : OutputDevice::outputs()) {
            if (device.name == name) {
                return device;
            }
        }
        return {};
    }

    // Plays 4 s with A → B at a frame the run reports (`loseA`: A's device is
    // destroyed after 1.5 s and --failover hands over; else --cut 1.5).
    Match playAndCut(bool loseA) {
        const PlaybackTimeline timeline = PlaybackTimeline::load(package_);
        const int64_t until = 4 * rate;
        const double gainDB = -12;
        const auto gain = float(std::pow(10.0, gainDB / 20.0));
        TimecodeSignal signal(timeline.manifest, std::pow(10.0, -18.0 / 20.0) / double(gain));
        std::vector<float> ltc(static_cast<size_t>(until));
        const int64_t lane = 0;
        signal.render(0, until, ltc.data(), 1, {&lane, 1});

        std::array<std::unique_ptr<Recording>, 2> recordings{std::make_unique<Recording>(channels, 7 * rate),
                                                             std::make_unique<Recording>(channels, 7 * rate)};
        std::array<AudioCaptureStream*, 2> streams{};
        const std::array<OutputDevice, 2> devices{named(a_->description()), named(b_->description())};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(AudioPlatform::current().startCapture(devices[i].id, uint32_t(channels), uint32_t(rate),
                                                            &Recording::receive, recordings[i].get(), streams[i]),
                      0);
        }
        std::vector<std::string> arguments{"--run", package_.string(), "--a", a_->description(), "--b",
                                           b_->description(), "--mode", "patch", "--gain", std::to_string(gainDB),
                                           "--seconds", "4", "--allow-default"};
        if (loseA) {
            arguments.push_back("--failover");
        } else {
            arguments.insert(arguments.end(), {"--cut", "1.5"});
        }
        ChildResult result;
        std::thread player([&] { result = runLumetra(arguments); });
        if (loseA) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + 1500));
            EXPECT_NE(a_->destroy(), 0u);
        }
        player.join();
        for (size_t i = 0; i < 2; ++i) {
            if (!loseA || i == 1) {
                AudioPlatform::current().stopCapture(streams[i]);
            }
        }
        if (loseA) {
            // The destroyed node's stream is gone; stopping it still frees it.
            AudioPlatform::current().stopCapture(streams[0]);
        }
        if (!loseA) {
            EXPECT_EQ(result.status, 0) << result.err;
        }
        const auto summary = nlohmann::json::parse(result.out.substr(std::min(result.out.find('{'), result.out.size())),
                                                   nullptr, false);
        EXPECT_FALSE(summary.is_discarded()) << result.out;
        if (HasFailure() || !summary.contains("playback") || !summary["playback"].contains("cutFrame")) {
            ADD_FAILURE() << "no cut frame in the summary: " << result.out;
            return Match::wrong;
        }
        const int64_t cut = summary["playback"]["cutFrame"].get<int64_t>();

        // A holds show frames 0 … cut − 1, B from the cut on.
        const std::array<int64_t, 2> firstShowFrame{0, cut};
        const std::array<int64_t, 2> lastShowFrame{cut, until};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "output A" : "output B");
            const Recording& recording = *recordings[i];
            const int64_t k0 = recording.firstSounding();
            int64_t span = lastShowFrame[i] - firstShowFrame[i];
            if (loseA && i == 0) {
                // The recorder of a device that went away stops with it,
                // perhaps a cycle before the last frame A was handed.
                span = std::min(span, recording.frames() - k0);
            }
            if (recording.frames() - k0 < span) {
                return Match::gap;
            }
            for (int64_t f = 0; f < span; ++f) {
                const float got = recording.at(k0 + f, ltcPort - 1);
                const float expected = std::clamp(ltc[size_t(firstShowFrame[i] + f)] * gain, -1.0f, 1.0f);
                if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expected)) {
                    if (!audible(got)) {
                        return Match::gap;
                    }
                    ADD_FAILURE() << "show frame " << firstShowFrame[i] + f << " of the LTC port is " << got
                                  << ", a run from the top has " << expected;
                    return Match::wrong;
                }
            }
            // A falls silent at the cut (B plays on past the test length
            // until the run ends).
            for (int64_t k = k0 + span; i == 0 && k < recording.frames(); ++k) {
                if (audible(recording.at(k, ltcPort - 1))) {
                    ADD_FAILURE() << "the LTC port sounds " << k - k0 - span << " frames after show frame "
                                  << lastShowFrame[i];
                    return Match::wrong;
                }
            }
            const auto decoded = decodeTimecode(recording.data() + k0 * channels, span, channels, ltcPort - 1, rate / 25);
            const TimecodeCheck check =
                checkTimecode(decoded, signal.timecode(), firstShowFrame[i], firstShowFrame[i], firstShowFrame[i] + span);
            for (const std::string& fault : check.faults) {
                ADD_FAILURE() << fault;
            }
            EXPECT_EQ(check.matchedFrames, check.wholeFrames);
            EXPECT_EQ(check.unexpectedFrames, 0) << "nothing but the rule's frames";
            std::cout << "[ decoded  ] output " << char('A' + i) << ": " << check.matchedFrames << " of "
                      << check.wholeFrames << " whole frames, " << check.firstTimecode << " … " << check.lastTimecode
                      << " (cut at show frame " << cut << ")\n";
        }
        return HasFailure() ? Match::wrong : Match::exact;
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    std::unique_ptr<TemporaryLoopback> a_;
    std::unique_ptr<TemporaryLoopback> b_;
};

TEST_F(AudioServerTimecodeCut, ACutHandsTheTimecodeToBAtTheCutFrame) {
    retryWhileGaps([&](int) { return playAndCut(false); });
}

// A device destroyed under a playing stream: scripts/test runs this suite
// with the other device-loss tests, on servers started afresh.
class AudioServerTimecodeFailover : public AudioServerTimecodeCut {};

TEST_F(AudioServerTimecodeFailover, AFailoverHandsTheTimecodeToBWhenAGoes) {
    retryWhileGaps([&](int tries) {
        if (tries > 1 && !a_->listed()) {
            a_->create();
        }
        return playAndCut(true);
    });
}

} // namespace
} // namespace lumetra

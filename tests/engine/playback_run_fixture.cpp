#include "engine/playback_run_fixture.h"

#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace lumetra::testing {

const PlaybackTimeline& testShow() {
    // Static like the timeline and declared first, so the folder is destroyed after it.
    static const std::unique_ptr<TemporaryFolder> folder = std::make_unique<TemporaryFolder>();
    static const PlaybackTimeline timeline = [] {
        const auto dir = folder->path() / "show";
        showwriter::writeShow(dir, showwriter::minimalShow(8 * showRate));
        return PlaybackTimeline::load(dir);
    }();
    return timeline;
}

OutputDevice outputDevice(uint32_t id, const std::string& name, int64_t channels) {
    OutputDevice device;
    device.id = id;
    device.name = name;
    device.channels = channels;
    device.rate = double(showRate);
    device.transport = AudioTransport::usb;
    device.playable = true;
    return device;
}

uint64_t hostTimeOfFrame(const ShowRing* ring, int64_t frame) {
    // At 48000 Hz, frame 480 lies 10000000 ns after the anchor.
    const double offset = std::round(double(frame) * 1e9 / double(show_ring_sample_rate(ring)));
    return uint64_t(int64_t(show_ring_anchor(ring)) + int64_t(offset));
}

int64_t ringFrameNow(const ShowRing* ring) { return show_ring_position(ring); }

void waitForRingFrame(const ShowRing* ring, int64_t frame) {
    while (show_ring_position(ring) < frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<float> renderAt(const FakeOutputStream& stream, uint64_t hostTime, uint32_t frames) {
    // Three channels and 480 frames make 1440 floats, zeroed so that unwritten samples read as
    // silence.
    std::vector<float> samples(size_t(frames) * stream.channels, 0.0f);
    ShowAudioBuffer buffer{stream.channels, uint32_t(samples.size() * sizeof(float)), samples.data()};
    ShowAudioBufferList list{1, &buffer};
    const ShowTimeStamp time{hostTime, SHOW_TIME_HOST_VALID};
    stream.render(&time, frames, &list);
    return samples;
}

PlaybackRunTest::PlaybackRunTest() {
    // The ids must match those of deskA and deskB.
    platform.addDevice(11, "Desk A");
    platform.addDevice(12, "Desk B");
    platform.addDevice(13, "Desk C");
}

// Runs the action twice, once per language, so it must be repeatable.
std::pair<std::string, std::string> messages(const std::function<void()>& action) {
    std::pair<std::string, std::string> result;
    {
        LanguageScope english("en");
        result.first = errorText(action);
    }
    {
        LanguageScope chinese("zh-Hant");
        result.second = errorText(action);
    }
    return result;
}

} // namespace lumetra::testing

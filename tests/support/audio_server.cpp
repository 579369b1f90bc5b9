#include "support/audio_server.h"

#include "engine/pipewire/system_audio_platform.h"
#include "engine/platform/output_device.h"
#include "package/timeline_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra::testing {

namespace {

// The suites that play through the audio server use this machine's, as the
// executable does, unless a test installs another for a while.
[[maybe_unused]] const bool systemPlatformInstalled = [] {
    AudioPlatform::use(&systemAudioPlatform());
    return true;
}();

} // namespace

void usePrivateServerWhenNoneIsNamed() {
    // A variable that is set, even to an empty string, counts as the caller's choice and is left
    // alone.
    if (std::getenv("PIPEWIRE_RUNTIME_DIR") != nullptr || std::getenv("PIPEWIRE_REMOTE") != nullptr) {
        return;
    }
    if (const auto dir = privateAudioServerFolder()) {
        setenv("PIPEWIRE_RUNTIME_DIR", dir->c_str(), 1);
    }
}

std::optional<std::string> privateAudioServerFolder() {
    const char* named = std::getenv("LUMETRA_AUDIO_DIR");
    // An empty variable counts as unset here. User id 1000 then gives /tmp/lumetra-audio-1000.
    const std::string dir = named != nullptr && *named != '\0' ? std::string(named)
                                                               : "/tmp/lumetra-audio-" + std::to_string(getuid());
    struct stat info{};
    // This checks that the entry exists, not that a server answers.
    if (stat((dir + "/pipewire-0").c_str(), &info) != 0) {
        return std::nullopt;
    }
    return dir;
}

std::optional<std::string> audioServerMissing(const std::vector<std::string>& names) {
    // Must come before the device list, which needs the variable in place when it connects.
    usePrivateServerWhenNoneIsNamed();
    std::vector<OutputDevice> devices;
    try {
        devices = OutputDevice::outputs();
    } catch (const std::exception& error) {
        return std::string("no audio server: ") + error.what();
    }
    for (const std::string& name : names) {
        if (std::none_of(devices.begin(), devices.end(), [&](const OutputDevice& d) { return d.name == name; })) {
            return "the private audio server does not run (scripts/audio-server start)";
        }
    }
    return std::nullopt;
}

std::vector<float> previewTimesGain(const PlaybackTimeline& timeline, double gainDB) {
    const auto reader = std::make_unique<TimelineReader>(timeline, 0);
    const std::vector<float> block = reader->read(0, timeline.frames());
    const int64_t lanes = reader->lanes();
    // Decibels become an amplitude factor: -20 dB gives 0.1.
    const auto gain = float(std::pow(10.0, gainDB / 20.0));
    std::vector<float> preview;
    // Samples are interleaved and the last two lanes are kept: with 6 lanes, frame 10 reads
    // indexes 64 and 65.
    for (int64_t f = 0; f < timeline.frames(); ++f) {
        for (int64_t lane = lanes - 2; lane < lanes; ++lane) {
            preview.push_back(std::clamp(block[size_t(f * lanes + lane)] * gain, -1.0f, 1.0f));
        }
    }
    return preview;
}

} // namespace lumetra::testing

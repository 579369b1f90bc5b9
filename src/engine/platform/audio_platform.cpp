// The process's audio platform: the one its executable installed.
#include "engine/platform/audio_platform.h"

#include <atomic>
#include <cerrno>

namespace lumetra {
namespace {

// What a process that installed no platform has: no devices to list, no
// stream to start. Every call fails, so nothing reads as silence that plays.
class AbsentAudioPlatform final : public AudioPlatform {
public:
    int32_t outputs(std::vector<AudioOutput>& outputs) override {
        outputs.clear();
        return -ENODEV;
    }
    AudioStatus startOutput(uint32_t, uint32_t, uint32_t, bool, OutputCycle, AudioRenderProc, void*,
                            AudioOutputStream*& stream) override {
        stream = nullptr;
        return AudioStatus::failed(-ENODEV);
    }
    void stopOutput(AudioOutputStream*) override {}
    int32_t startCapture(uint32_t, uint32_t, uint32_t, AudioCaptureProc, void*, AudioCaptureStream*& stream) override {
        stream = nullptr;
        return -ENODEV;
    }
    void stopCapture(AudioCaptureStream*) override {}
};

AbsentAudioPlatform absentPlatform;

// Set by use() before any stream is opened and read by every opening; the
// acquire/release pair hands over a fully constructed platform.
std::atomic<AudioPlatform*> installedPlatform{nullptr};

} // namespace

AudioPlatform& AudioPlatform::current() {
    AudioPlatform* platform = installedPlatform.load(std::memory_order_acquire);
    return platform != nullptr ? *platform : absentPlatform;
}

AudioPlatform* AudioPlatform::use(AudioPlatform* platform) {
    return installedPlatform.exchange(platform, std::memory_order_acq_rel);
}

} // namespace lumetra

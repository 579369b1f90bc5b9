// A scripted audio platform for tests: devices with chosen details, a list
// that can fail, and output/capture streams that record what was started so
// a test can drive their callbacks and check that they were stopped.
#pragma once

#include "engine/platform/audio_platform.h"

#include <cerrno>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing {

// The failure of a start on a device id the fake does not know.
inline constexpr int32_t statusBadDevice = -ENODEV;

// One device as the fake's list gives it: a stereo USB interface at
// 48 kHz unless a test says otherwise. A detail the server would not give
// is scripted as its zero value (an empty name, rate 0, ...).
struct FakeDevice : AudioOutput {
    // Not success: that start fails so.
    AudioStatus startOutputStatus;
    int32_t startCaptureStatus = 0;
};

// One started output. `render` calls the engine's callback as the device
// thread would.
struct FakeOutputStream {
    uint32_t device = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    bool direct = false;
    OutputCycle cycle = OutputCycle::standard;
    AudioRenderProc proc = nullptr;
    void* client = nullptr;
    bool stopped = false;
    std::atomic<bool> gone{false};  // set by a test: the server dropped the stream

    void render(const ShowTimeStamp* time, uint32_t expectedFrames, ShowAudioBufferList* buffers) const;
};

// One started capture. `deliver` hands captured frames to the engine.
struct FakeCaptureStream {
    uint32_t device = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    AudioCaptureProc proc = nullptr;
    void* client = nullptr;
    bool stopped = false;

    void deliver(const ShowTimeStamp* time, const float* samples, uint32_t frames, uint32_t channels) const;
};

class FakeAudioPlatform final : public AudioPlatform {
public:
    // Devices in the order outputs() lists them.
    std::vector<FakeDevice> devices;
    int32_t outputsStatus = 0;  // non-zero: the list fails so
    int64_t streamChannelLimit = 256;  // what maximumStreamChannels answers

    FakeDevice& addDevice(uint32_t id, std::string name);

    // Every stream ever started, stopped ones included, in start order.
    const std::vector<std::unique_ptr<FakeOutputStream>>& outputs() const { return outputs_; }
    const std::vector<std::unique_ptr<FakeCaptureStream>>& captures() const { return captures_; }
    // stop calls with a stream this platform never started, or stopped twice.
    int strayStops() const { return strayStops_; }
    // How many times the list was asked for.
    int listings() const { return listings_; }

    int32_t outputs(std::vector<AudioOutput>& outputs) override;
    AudioStatus startOutput(uint32_t device, uint32_t channels, uint32_t sampleRate, bool direct, OutputCycle cycle,
                            AudioRenderProc proc, void* client, AudioOutputStream*& stream) override;
    void stopOutput(AudioOutputStream* stream) override;
    int64_t maximumStreamChannels() const override { return streamChannelLimit; }
    bool outputGone(AudioOutputStream* stream) override;
    int32_t startCapture(uint32_t device, uint32_t channels, uint32_t sampleRate, AudioCaptureProc proc,
                         void* client, AudioCaptureStream*& stream) override;
    void stopCapture(AudioCaptureStream* stream) override;

private:
    FakeDevice* find(uint32_t id);

    std::vector<std::unique_ptr<FakeOutputStream>> outputs_;
    std::vector<std::unique_ptr<FakeCaptureStream>> captures_;
    int strayStops_ = 0;
    int listings_ = 0;
};

// Installs a platform as the process's audio platform for one scope, then
// gives back the one installed before.
class ScopedAudioPlatform {
public:
    explicit ScopedAudioPlatform(AudioPlatform& platform) : before_(AudioPlatform::use(&platform)) {}
    ~ScopedAudioPlatform() { AudioPlatform::use(before_); }
    ScopedAudioPlatform(const ScopedAudioPlatform&) = delete;
    ScopedAudioPlatform& operator=(const ScopedAudioPlatform&) = delete;

private:
    AudioPlatform* before_;
};

} // namespace lumetra::testing

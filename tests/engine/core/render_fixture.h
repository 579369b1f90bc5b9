// Shared pieces of the render tests: ring and output handles, ramp content,
// host times of ring frames and device buffer lists of any layout.
#pragma once

#include "engine/core/show_engine.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace lumetra::testing {

// Host time at which the test rings are armed (1000 s after boot).
inline constexpr uint64_t testAnchor = 1'000'000'000'000ull;

struct RingDeleter {
    void operator()(ShowRing* ring) const { show_ring_free(ring); }
};
struct OutputDeleter {
    void operator()(ShowOutput* output) const { show_output_close(output); }
};
using RingHandle = std::unique_ptr<ShowRing, RingDeleter>;
using OutputHandle = std::unique_ptr<ShowOutput, OutputDeleter>;

// A small, exact, distinct value for every lane of every frame, so a sample
// tells which frame and lane it came from. Frames repeat every 2^16.
float rampValue(int64_t frame, int32_t lane, int32_t lanes);
// Writes `count` ramp frames from `first` on.
void writeRamp(ShowRing* ring, int64_t first, int32_t count);
// Writes `count` frames whose every lane holds `value`.
void writeConstant(ShowRing* ring, int64_t first, int32_t count, float value);

// A valid stamp for the buffer presented at ring frame `frame`, the ring
// being armed at `testAnchor`.
ShowTimeStamp stampOfFrame(const ShowRing* ring, int64_t frame);

// Routes 1...channels: device channel k plays show port k + 1.
std::vector<int32_t> portRoutes(int32_t channels);

// The buffers of one device callback: one buffer per entry of `layout`, with
// that many interleaved channels, `frames` frames each.
class DeviceBuffers {
public:
    DeviceBuffers(std::vector<uint32_t> layout, uint32_t frames);
    static DeviceBuffers interleaved(uint32_t channels, uint32_t frames);
    DeviceBuffers(DeviceBuffers&&) = default;
    DeviceBuffers(const DeviceBuffers&) = delete;
    DeviceBuffers& operator=(const DeviceBuffers&) = delete;

    ShowAudioBufferList* list();
    // The buffers as the list hands them out, to make them malformed.
    std::vector<ShowAudioBuffer>& buffers() { return buffers_; }

    // Device channel `channel`, counted across the buffers in order.
    float sample(uint32_t frame, uint32_t channel) const;
    std::vector<float> frameValues(uint32_t frame) const;
    bool frameSilent(uint32_t frame) const;
    bool allSilent() const;
    void fill(float value);
    uint32_t frames() const { return frames_; }

private:
    std::vector<std::vector<float>> storage_;
    std::vector<ShowAudioBuffer> buffers_;
    ShowAudioBufferList list_{};
    uint32_t frames_ = 0;
};

// A fake platform with devices 1 and 2 installed for the test, and a ring.
class RenderTest : public ::testing::Test {
protected:
    RenderTest();

    ShowRing* makeRing(int32_t lanes, int32_t sampleRate, int32_t capacity, int64_t totalFrames);
    ShowOutput* open(int32_t outputIndex, const std::vector<int32_t>& routes, float gain = 1.0f);
    // One callback for the buffer presented at ring frame `frame`.
    void renderAt(ShowOutput* output, int64_t frame, DeviceBuffers& buffers);

    FakeAudioPlatform platform;
    ScopedAudioPlatform installed{platform};
    RingHandle ring;
    std::vector<OutputHandle> outputs;
};

} // namespace lumetra::testing

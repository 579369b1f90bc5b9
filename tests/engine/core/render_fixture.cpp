#include "engine/core/render_fixture.h"

#include <cmath>
#include <numeric>

namespace lumetra::testing {

float rampValue(int64_t frame, int32_t lane, int32_t lanes) {
    // (frame mod 2^16) x lanes + lane + 1 stays below 2^24, so the value
    // is exact and any mix of two frames shows.
    const int64_t step = (frame & 0xFFFF) * lanes + lane + 1;
    // Scaling by a power of two loses no digits, and a step below 2^24 gives a sample below 0.25.
    return float(std::ldexp(double(step), -26));
}

void writeRamp(ShowRing* ring, int64_t first, int32_t count) {
    const int32_t lanes = show_ring_channels(ring);
    std::vector<float> samples(size_t(count) * size_t(lanes));
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t lane = 0; lane < lanes; ++lane) {
            samples[size_t(i) * size_t(lanes) + size_t(lane)] = rampValue(first + i, lane, lanes);
        }
    }
    show_ring_write(ring, first, count, samples.data());
}

void writeConstant(ShowRing* ring, int64_t first, int32_t count, float value) {
    std::vector<float> samples(size_t(count) * size_t(show_ring_channels(ring)), value);
    show_ring_write(ring, first, count, samples.data());
}

ShowTimeStamp stampOfFrame(const ShowRing* ring, int64_t frame) {
    // Ticks are nanoseconds: frame 48 at 48000 Hz is 1,000,000. A negative frame wraps when made
    // unsigned, and the addition wraps back to a time before the anchor.
    const double ticks = double(frame) * 1e9 / double(show_ring_sample_rate(ring));
    return ShowTimeStamp{testAnchor + uint64_t(std::llround(ticks)), SHOW_TIME_HOST_VALID};
}

std::vector<int32_t> portRoutes(int32_t channels) {
    std::vector<int32_t> routes(static_cast<size_t>(channels));
    // Routes count from 1, so three channels give 1, 2, 3.
    std::iota(routes.begin(), routes.end(), 1);
    return routes;
}

DeviceBuffers::DeviceBuffers(std::vector<uint32_t> layout, uint32_t frames) : frames_(frames) {
    for (uint32_t channels : layout) {
        storage_.emplace_back(size_t(channels) * frames, 0.0f);
        // The size is in bytes: 8 channels of 256 frames take 8192. The pointer refers to the
        // inner vector's own heap block, which stays in place when that vector is moved.
        buffers_.push_back(ShowAudioBuffer{channels, uint32_t(channels * frames * sizeof(float)),
                                           storage_.back().data()});
    }
}

DeviceBuffers DeviceBuffers::interleaved(uint32_t channels, uint32_t frames) {
    return DeviceBuffers({channels}, frames);
}

ShowAudioBufferList* DeviceBuffers::list() {
    // Filled in again on each call, so a count or pointer changed by an earlier user does not
    // carry over.
    list_.count = uint32_t(buffers_.size());
    list_.buffers = buffers_.data();
    return &list_;
}

float DeviceBuffers::sample(uint32_t frame, uint32_t channel) const {
    // Walks the buffers and takes off the channels of each one passed. With one channel per
    // buffer, channel 5 ends in buffer 5 as channel 0; with eight interleaved, channel 5 of frame
    // 2 is sample 2 x 8 + 5 = 21.
    for (size_t b = 0; b < storage_.size(); ++b) {
        const uint32_t channels = uint32_t(storage_[b].size() / frames_);
        if (channel < channels) {
            return storage_[b][size_t(frame) * channels + channel];
        }
        channel -= channels;
    }
    ADD_FAILURE() << "no device channel " << channel;
    return 0.0f;
}

// Joins the buffers in order, so the result is the same for interleaved and per-channel layouts.
std::vector<float> DeviceBuffers::frameValues(uint32_t frame) const {
    std::vector<float> values;
    for (const auto& storage : storage_) {
        const size_t channels = storage.size() / frames_;
        values.insert(values.end(), storage.begin() + std::ptrdiff_t(frame * channels),
                      storage.begin() + std::ptrdiff_t((frame + 1) * channels));
    }
    return values;
}

bool DeviceBuffers::frameSilent(uint32_t frame) const {
    for (float value : frameValues(frame)) {
        // An exact comparison: the faintest residue counts as sound, while negative zero counts as
        // silence.
        if (value != 0.0f) {
            return false;
        }
    }
    return true;
}

bool DeviceBuffers::allSilent() const {
    for (const auto& storage : storage_) {
        for (float value : storage) {
            if (value != 0.0f) {
                return false;
            }
        }
    }
    return true;
}

// New buffers hold zeros, so only a nonzero fill can show whether a render wrote silence or left
// the samples alone.
void DeviceBuffers::fill(float value) {
    for (auto& storage : storage_) {
        std::fill(storage.begin(), storage.end(), value);
    }
}

RenderTest::RenderTest() {
    platform.addDevice(1, "Stage A");
    platform.addDevice(2, "Stage B");
}

ShowRing* RenderTest::makeRing(int32_t lanes, int32_t sampleRate, int32_t capacity, int64_t totalFrames) {
    ring.reset(show_ring_new(lanes, sampleRate, capacity, totalFrames));
    EXPECT_NE(ring, nullptr);
    return ring.get();
}

ShowOutput* RenderTest::open(int32_t outputIndex, const std::vector<int32_t>& routes, float gain) {
    AudioStatus status;
    ShowOutput* output = show_output_open(ring.get(), uint32_t(outputIndex + 1), outputIndex, routes.data(),
                                          int32_t(routes.size()), true, &status, gain);
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(status.ok());
    outputs.emplace_back(output);
    return output;
}

void RenderTest::renderAt(ShowOutput* output, int64_t frame, DeviceBuffers& buffers) {
    const ShowTimeStamp stamp = stampOfFrame(ring.get(), frame);
    show_output_render(output, &stamp, buffers.frames(), buffers.list());
}

} // namespace lumetra::testing

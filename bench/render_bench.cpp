// Cost of one render callback for a 256-frame buffer with the ring armed
// and full, at 2, 16 and 64 device channels, interleaved and one buffer per
// channel. "per_frame" is the time per frame of the buffer.
#include "engine/core/show_engine.h"
#include "support/fake_audio_platform.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using lumetra::testing::FakeAudioPlatform;
using lumetra::testing::ScopedAudioPlatform;

constexpr int32_t rate = 48000;
// Three seconds, 144,000 frames. It is not a multiple of 256, so a pass renders 562 whole buffers
// (143,872 frames) and leaves the last 128 frames unread.
constexpr int32_t capacity = 3 * rate;
constexpr uint32_t bufferFrames = 256;
constexpr uint64_t anchor = 1'000'000'000'000ull;

void renderBuffer(benchmark::State& state) {
    const int32_t channels = int32_t(state.range(0));
    const int32_t lanes = channels + 2;

    FakeAudioPlatform platform;
    platform.addDevice(1, "Bench");
    ScopedAudioPlatform installed(platform);

    ShowRing* ring = show_ring_new(lanes, rate, capacity, int64_t(1) << 40);
    std::vector<float> samples(size_t(capacity) * size_t(lanes));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * float(std::sin(double(i) * 0.001));
    }
    show_ring_write(ring, 0, capacity, samples.data());
    show_ring_arm(ring, anchor);

    std::vector<int32_t> routes(static_cast<size_t>(channels));
    for (int32_t k = 0; k < channels; ++k) {
        routes[size_t(k)] = k + 1;
    }
    lumetra::AudioStatus status;
    ShowOutput* output = show_output_open(ring, 1, 0, routes.data(), channels, true, &status, 0.8f);
    if (output == nullptr) {
        state.SkipWithError("the output did not open");
        show_ring_free(ring);
        return;
    }

    std::vector<float> storage(size_t(channels) * bufferFrames);
    ShowAudioBuffer buffer{uint32_t(channels), uint32_t(storage.size() * sizeof(float)), storage.data()};
    ShowAudioBufferList list{1, &buffer};

    // Walk through the full ring; going back to its start costs one resync
    // every 562 buffers.
    int64_t frame = 0;
    for (auto _ : state) {
        const ShowTimeStamp stamp{anchor + uint64_t(std::llround(double(frame) * 1e9 / rate)),
                                  SHOW_TIME_HOST_VALID};
        show_output_render(output, &stamp, bufferFrames, &list);
        benchmark::DoNotOptimize(storage.data());
        benchmark::ClobberMemory();
        frame += bufferFrames;
        if (frame + bufferFrames > capacity) {
            frame = 0;
        }
    }

    const ShowOutputStats stats = show_output_stats(output);
    state.counters["per_frame"] = benchmark::Counter(double(state.iterations()) * bufferFrames,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["missing"] = double(stats.missingFrames);
    state.counters["signal_share"] = double(stats.signalFrames) / (double(state.iterations()) * bufferFrames);
    show_output_close(output);
    show_ring_free(ring);
}

BENCHMARK(renderBuffer)->ArgsProduct({{2, 16, 64}})->ArgNames({"channels"});

} // namespace

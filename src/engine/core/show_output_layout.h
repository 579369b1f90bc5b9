// The output's record, shared by opening/closing and the render callback.
// Not part of the engine's public header.
#pragma once

#include "engine/core/show_engine.h"
#include "engine/platform/audio_platform.h"

#include <atomic>
#include <cstdint>

namespace lumetra {

inline constexpr int32_t maximumOutputChannels = 256;

// Statistics of one output. Only the output's callback thread writes them;
// show_output_stats reads them from the control queue without a lock, so
// every field is a relaxed atomic: each value is whole, the snapshot as a
// set may mix callbacks. The five counters grow with relaxed adds.
struct OutputStatistics {
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> signalFrames{0};
    std::atomic<uint64_t> missingFrames{0};
    std::atomic<uint64_t> malformedBuffers{0};
    std::atomic<uint64_t> resyncs{0};
    std::atomic<int64_t> nextFrame{0};
    std::atomic<int64_t> clockErrorFrames{0};
    std::atomic<int64_t> peakClockErrorFrames{0};
    std::atomic<uint64_t> firstHostTime{0};
    std::atomic<uint64_t> lastHostTime{0};
    // The largest magnitude handed to each device channel since the report
    // last took it, as float bits (see BufferPeaks).
    std::atomic<uint32_t> peakBits[maximumOutputChannels] = {};
};

} // namespace lumetra

struct ShowOutput {
    ShowRing* ring = nullptr;  // not owned; outlives the output
    lumetra::AudioPlatform* platform = nullptr;  // the platform that started the stream
    lumetra::AudioOutputStream* stream = nullptr;
    int32_t outputIndex = 0;
    int32_t channels = 0;
    // Resolved from the routes at opening so render need not decode them:
    // the ring lane each device channel reads (0 for a silent channel) and
    // a mask that keeps its value (all ones) or silences it (0). `badRoute`
    // tells that some selector names no lane of the ring.
    int32_t lanes[lumetra::maximumOutputChannels] = {};
    uint32_t keepBits[lumetra::maximumOutputChannels] = {};
    // When every sounding channel k reads lane firstLane + k (as a patch
    // does), render reads the run of lanes from firstLane; else −1.
    int32_t firstLane = -1;
    bool badRoute = false;
    float gain = 1.0f;
    bool running = false;

    // Owned by the callback thread alone.
    int64_t nextFrame = 0;
    bool started = false;

    lumetra::OutputStatistics statistics;
};

// Opening and closing outputs, and their statistics snapshot.
#include "engine/core/show_engine.h"
#include "engine/core/show_output_layout.h"
#include "engine/core/show_ring_layout.h"
#include "engine/platform/audio_platform.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <new>

namespace {

// Real-time thread: no allocation, no lock, no system call.
void renderOutput(void* client, const ShowTimeStamp* time, uint32_t expectedFrames,
                  ShowAudioBufferList* buffers) {
    show_output_render(static_cast<ShowOutput*>(client), time, expectedFrames, buffers);
}

// Lane of a route selector for a ring of `ringChannels` lanes; -1 = silence,
// -2 = not a lane of this ring.
int32_t laneOfRoute(int32_t route, int32_t ringChannels) {
    if (route < -2 || route > ringChannels - 2) {
        return -2;
    }
    if (route == 0) {
        return -1;
    }
    const int32_t lane = route > 0 ? route - 1 : ringChannels + route;
    // A one-lane ring has no second preview lane.
    return lane < 0 ? -2 : lane;
}

// The lane channel 0 would read when every sounding channel k reads lane
// first + k and the whole run lies in the ring (a silent channel may read
// any lane: its value is masked); −1 when the channels read no such run.
int32_t firstLaneOfRun(const ShowOutput& output, int32_t ringChannels) {
    int32_t first = -1;
    for (int32_t k = 0; k < output.channels; ++k) {
        if (output.keepBits[k] == 0) {
            continue;
        }
        if (first < 0) {
            first = output.lanes[k] - k;
        }
        if (output.lanes[k] != first + k) {
            return -1;
        }
    }
    return first >= 0 && first + output.channels <= ringChannels ? first : -1;
}

} // namespace

extern "C" ShowOutput* show_output_open(ShowRing* ring, uint32_t device, int32_t outputIndex,
                                        const int32_t* routes, int32_t channels, bool direct,
                                        lumetra::AudioStatus* status, float gain) {
    return show_output_open_cycle(ring, device, outputIndex, routes, channels, direct,
                                  lumetra::OutputCycle::standard, status, gain);
}

extern "C" ShowOutput* show_output_open_cycle(ShowRing* ring, uint32_t device, int32_t outputIndex,
                                              const int32_t* routes, int32_t channels, bool direct,
                                              lumetra::OutputCycle cycle, lumetra::AudioStatus* status,
                                              float gain) {
    lumetra::AudioStatus ignored;
    lumetra::AudioStatus& result = status != nullptr ? *status : ignored;
    result = lumetra::AudioStatus::failed(-EINVAL);
    if (outputIndex < 0 || outputIndex > 1 || channels < 1 ||
        channels > lumetra::maximumOutputChannels || ring == nullptr || routes == nullptr) {
        return nullptr;
    }
    ShowOutput* output = new (std::nothrow) ShowOutput;
    if (output == nullptr) {
        result = lumetra::AudioStatus::failed(-ENOMEM);
        return nullptr;
    }
    output->ring = ring;
    output->outputIndex = outputIndex;
    output->channels = channels;
    output->gain = gain;
    for (int32_t k = 0; k < channels; ++k) {
        const int32_t lane = laneOfRoute(routes[k], ring->channels);
        output->badRoute = output->badRoute || lane == -2;
        output->lanes[k] = lane < 0 ? 0 : lane;
        output->keepBits[k] = lane >= 0 ? ~0u : 0u;
    }
    output->firstLane = firstLaneOfRun(*output, ring->channels);

    // Callbacks may begin before startOutput returns: the record is complete.
    output->platform = &lumetra::AudioPlatform::current();
    result = output->platform->startOutput(device, uint32_t(channels), uint32_t(ring->sampleRate), direct, cycle,
                                           renderOutput, output, output->stream);
    output->running = result.ok();
    if (!output->running) {
        show_output_close(output);
        return nullptr;
    }
    return output;
}

extern "C" void show_output_close(ShowOutput* output) {
    if (output == nullptr) {
        return;
    }
    if (output->running && output->stream != nullptr) {
        output->platform->stopOutput(output->stream);
    }
    output->running = false;
    output->stream = nullptr;
    delete output;
}

extern "C" bool show_output_gone(const ShowOutput* output) {
    return output != nullptr && output->running && output->stream != nullptr &&
           output->platform->outputGone(output->stream);
}

extern "C" int32_t show_output_take_peaks(ShowOutput* output, float* peaks, int32_t capacity) {
    if (output == nullptr || peaks == nullptr) {
        return 0;
    }
    const int32_t count = std::min(output->channels, capacity);
    for (int32_t k = 0; k < count; ++k) {
        peaks[k] = std::bit_cast<float>(output->statistics.peakBits[k].exchange(0, std::memory_order_relaxed));
    }
    return count;
}

extern "C" ShowOutputStats show_output_stats(const ShowOutput* output) {
    ShowOutputStats snapshot{};
    if (output == nullptr) {
        return snapshot;
    }
    const lumetra::OutputStatistics& s = output->statistics;
    constexpr auto relaxed = std::memory_order_relaxed;
    snapshot.callbacks = s.callbacks.load(relaxed);
    snapshot.signalFrames = s.signalFrames.load(relaxed);
    snapshot.missingFrames = s.missingFrames.load(relaxed);
    snapshot.malformedBuffers = s.malformedBuffers.load(relaxed);
    snapshot.resyncs = s.resyncs.load(relaxed);
    snapshot.nextFrame = s.nextFrame.load(relaxed);
    snapshot.clockErrorFrames = s.clockErrorFrames.load(relaxed);
    snapshot.peakClockErrorFrames = s.peakClockErrorFrames.load(relaxed);
    snapshot.firstHostTime = s.firstHostTime.load(relaxed);
    snapshot.lastHostTime = s.lastHostTime.load(relaxed);
    if (output->running && output->stream != nullptr) {
        snapshot.serverDropouts = output->platform->serverDropoutFrames(output->stream);
    }
    return snapshot;
}

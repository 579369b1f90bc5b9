// The render callback: places ring frames on one device's channels at the
// frame the host clock says the buffer is presented, keeps the output
// aligned to the clock and hands the audible role over at the switch frame.
// Every function here runs on the device's real-time thread; the only
// shared writes are relaxed counter adds, this output's own statistics, the
// ring's shared offset and at most one compare-exchange.
#include "engine/core/show_engine.h"
#include "engine/core/show_output_layout.h"
#include "engine/core/show_output_peaks.h"
#include "engine/core/show_ring_layout.h"

#include <bit>
#include <cstring>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Which output plays frame f under a switch word (never -1 here): with
// F = word / 2 (logical shift) and T its low bit, T plays everything when F
// is 0, else 1 - T plays below F and T from F on.
struct SwitchWord {
    int64_t frame;   // F
    int32_t target;  // T

    // Real-time thread: no allocation, no lock, no system call.
    explicit SwitchWord(int64_t word)
        : frame(int64_t(uint64_t(word) >> 1)), target(int32_t(uint64_t(word) & 1u)) {}

    // Real-time thread: no allocation, no lock, no system call.
    int32_t owner(int64_t f) const {
        if (frame == 0) {
            return target;
        }
        return f < frame ? 1 - target : target;
    }
};

// One device buffer that takes channels: where frame j of it starts.
struct Destination {
    float* data;
    uint32_t channels;
};

// Layout of one callback's buffer list.
struct BufferLayout {
    int64_t frames = 0;
    uint64_t channelSum = 0;
    uint32_t destinations = 0;
    bool wellFormed = true;
};

// Every buffer with data leaves render silent except where a frame is
// written: silence is laid down only where it stays (a whole buffer when
// nothing will be written, frame by frame otherwise) so the buffers are
// never cleared and then overwritten.
// Real-time thread: no allocation, no lock, no system call.
void silenceAll(const ShowAudioBufferList& list) {
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data != nullptr) {
            std::memset(buffer.data, 0, buffer.bytes);
        }
    }
}

// Buffers with data but no channels never receive a frame.
// Real-time thread: no allocation, no lock, no system call.
void silenceChannelless(const ShowAudioBufferList& list) {
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data != nullptr && buffer.channels == 0) {
            std::memset(buffer.data, 0, buffer.bytes);
        }
    }
}

// Real-time thread: no allocation, no lock, no system call.
void silenceFrame(const Destination* destinations, uint32_t count, int64_t j) {
    for (uint32_t b = 0; b < count; ++b) {
        const Destination& destination = destinations[b];
        std::memset(destination.data + size_t(j) * destination.channels, 0,
                    destination.channels * sizeof(float));
    }
}

// Checks that the buffers with data that take channels agree on one frame
// count and notes where each one's frames go.
// Real-time thread: no allocation, no lock, no system call.
BufferLayout measureBuffers(const ShowAudioBufferList& list, Destination* destinations,
                            uint32_t destinationLimit) {
    BufferLayout layout;
    bool haveFrames = false;
    for (uint32_t b = 0; b < list.count; ++b) {
        const ShowAudioBuffer& buffer = list.buffers[b];
        if (buffer.data == nullptr || buffer.channels == 0) {
            continue;
        }
        const uint64_t frameBytes = 4u * uint64_t(buffer.channels);
        const int64_t frames = int64_t(buffer.bytes / frameBytes);
        if (buffer.bytes % frameBytes != 0 || (haveFrames && frames != layout.frames)) {
            layout.wellFormed = false;
        }
        haveFrames = true;
        layout.frames = frames;
        layout.channelSum += buffer.channels;
        if (layout.destinations < destinationLimit) {
            destinations[layout.destinations] = Destination{static_cast<float*>(buffer.data), buffer.channels};
        }
        ++layout.destinations;
    }
    if (!haveFrames) {
        layout.wellFormed = false;
    }
    return layout;
}

// Scales a gathered frame by the gain, clamps it to [-1, +1] and silences
// the channels routed to nothing; tells whether any value is non-zero.
// Written branch-free so that it runs vectorized.
// Real-time thread: no allocation, no lock, no system call.
bool shapeFrame(float* values, const uint32_t* keepBits, float gain, int32_t count) {
    uint32_t anyBits = 0;
    for (int32_t k = 0; k < count; ++k) {
        float value = values[k] * gain;
        value = value < -1.0f ? -1.0f : value;
        value = value > 1.0f ? 1.0f : value;
        const uint32_t bits = std::bit_cast<uint32_t>(value) & keepBits[k];
        values[k] = std::bit_cast<float>(bits);
        anyBits |= bits << 1;  // without the sign bit: -0.0 is silence too
    }
    return anyBits != 0;
}

// Real-time thread: no allocation, no lock, no system call.
int64_t magnitude(int64_t value) {
    return value < 0 ? -value : value;
}

} // namespace

// Real-time thread: no allocation, no lock, no system call.
extern "C" void show_output_render(ShowOutput* output, const ShowTimeStamp* time, uint32_t expectedFrames,
                                   ShowAudioBufferList* buffers) {
    if (output == nullptr) {
        return;
    }
    lumetra::OutputStatistics& stats = output->statistics;
    ShowRing& ring = *output->ring;

    // 1. Every call counts.
    stats.callbacks.fetch_add(1, relaxed);

    // 2. A list without buffers.
    if (buffers == nullptr || buffers->count == 0 || buffers->buffers == nullptr) {
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }

    // 3. Every buffer with data ends silent wherever no frame is written;
    // work out the common frame count.
    Destination destinations[lumetra::maximumOutputChannels];
    const BufferLayout layout = measureBuffers(*buffers, destinations, lumetra::maximumOutputChannels);
    const int64_t n = layout.frames;

    // 4. Unusable buffer list or time stamp: stays silent.
    if (!layout.wellFormed || n < 1 || (expectedFrames != 0 && int64_t(expectedFrames) != n) ||
        layout.channelSum != uint64_t(output->channels) || time == nullptr ||
        (time->flags & SHOW_TIME_HOST_VALID) == 0) {
        silenceAll(*buffers);
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }
    const uint64_t hostTime = time->hostTime;

    // 5. Not armed yet.
    const uint64_t anchor = ring.anchorHostTime.load(std::memory_order_acquire);
    if (anchor == 0) {
        silenceAll(*buffers);
        return;
    }

    // 6. The ring frame at which this buffer's first sample is presented.
    const int64_t g = lumetra::framesSinceAnchor(hostTime, anchor, ring.ticksPerFrame);

    // 7. Lock onto the timeline with the first buffer that reaches frame 0.
    if (!output->started) {
        if (g + n < 1) {
            silenceAll(*buffers);
            return;
        }
        output->nextFrame = g;
        output->started = true;
        stats.firstHostTime.store(hostTime, relaxed);
    }

    // 8. Who plays which frame.
    int64_t word = ring.switchWord.load(std::memory_order_acquire);

    // 9. An unclaimed word: output 0 claims it and restarts at frame 0;
    // output 1 stays silent.
    if (word == -1) {
        if (output->outputIndex == 1) {
            silenceAll(*buffers);
            return;
        }
        if (ring.switchWord.compare_exchange_strong(word, 0, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            word = 0;
            output->nextFrame = 0;
        }
    }
    const SwitchWord schedule(word);
    const int32_t self = output->outputIndex;
    auto owns = [&](int64_t f) { return schedule.owner(f) == self; };

    // 10. Choose the start frame: stay continuous while close to the clock
    // or audible, follow the clock otherwise.
    const int64_t t = output->nextFrame;
    const int64_t w = g + ring.sharedOffset.load(relaxed);
    const int64_t v = ring.sampleRate / 2000;
    const bool pending = schedule.frame >= 1;
    int64_t s;
    if (pending && self != schedule.target && t < schedule.frame && w - v >= schedule.frame) {
        s = w;  // the outgoing output follows the clock past the switch at once
    } else if (magnitude(t - w) <= v) {
        s = t;
    } else if (owns(t) || owns(t + n - 1) || owns(w) || owns(w + n - 1)) {
        s = t;  // an audible output never jumps
    } else {
        s = w;  // a silent output snaps to the clock
    }

    // 11. Drifted past the limits: back to the host-derived frame.
    int64_t d = s - g;
    if (d < -(ring.capacity / 4) || d > ring.capacity / 2) {
        s = g;
        d = 0;
        stats.resyncs.fetch_add(1, relaxed);
    }

    // 12. Position and clock figures.
    output->nextFrame = s + n;
    stats.nextFrame.store(s + n, relaxed);
    stats.clockErrorFrames.store(d, relaxed);
    if (magnitude(d) > stats.peakClockErrorFrames.load(relaxed)) {
        stats.peakClockErrorFrames.store(magnitude(d), relaxed);
    }
    stats.lastHostTime.store(hostTime, relaxed);

    // 13. The output playing this whole buffer publishes its clock error:
    // the silent one then aims at the frame the audible one is playing.
    if (owns(s) && owns(s + n - 1)) {
        ring.sharedOffset.store(d, relaxed);
    }

    // 14. Copy the frames.
    const int32_t channels = output->channels;
    const size_t ringChannels = size_t(ring.channels);
    const int64_t totalFrames = ring.totalFrames;
    const size_t capacity = size_t(ring.capacity);
    const float gain = output->gain;
    const int32_t* lanes = output->lanes;
    const uint32_t* keepBits = output->keepBits;
    float scratch[lumetra::maximumOutputChannels];
    lumetra::BufferPeaks peaks;
    peaks.clear(channels);
    uint64_t missing = 0;
    uint64_t signal = 0;
    // Places frame f = s + j from `slot`; false leaves the frame silent.
    auto emitFrame = [&](int64_t j, size_t slot) -> bool {
        const int64_t f = s + j;
        // 14.1 Outside the timeline: silent, not counted.
        if (f < 0 || f >= totalFrames) {
            return false;
        }
        // 14.2 The slot does not hold the frame: missing on either output.
        const std::atomic<int64_t>& stamp = ring.stamps[slot];
        if (stamp.load(std::memory_order_acquire) != f) {
            ++missing;
            return false;
        }
        // 14.3 Another output's frame.
        if (!owns(f)) {
            return false;
        }
        // 14.4 Gather through the routes; a selector naming no lane drops
        // the frame. The loads stay apart from the arithmetic so that the
        // scaling below runs on plain floats (vectorized).
        if (output->badRoute) {
            ++missing;
            return false;
        }
        const std::atomic<float>* source = ring.samples + slot * ringChannels;
        for (int32_t k = 0; k < channels; ++k) {
            scratch[k] = source[lanes[k]].load(relaxed);
        }
        // 14.5 Rewritten during the copy: refuse it. The fence keeps the
        // stamp load below after the sample loads above.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (stamp.load(std::memory_order_acquire) != f) {
            ++missing;
            return false;
        }
        const bool audible = shapeFrame(scratch, keepBits, gain, channels);
        peaks.note(scratch, channels);
        // 14.6 Deal the values out over the buffers in order.
        const float* value = scratch;
        for (uint32_t b = 0; b < layout.destinations; ++b) {
            const Destination& destination = destinations[b];
            float* target = destination.data + size_t(j) * destination.channels;
            if (destination.channels == 1) {
                *target = *value;
            } else {
                std::memcpy(target, value, destination.channels * sizeof(float));
            }
            value += destination.channels;
        }
        // 14.7
        if (audible) {
            ++signal;
        }
        return true;
    };
    silenceChannelless(*buffers);
    size_t slot = lumetra::ringSlot(ring, s);  // slot of frame s + j, advanced with j
    for (int64_t j = 0; j < n; ++j) {
        if (!emitFrame(j, slot)) {
            silenceFrame(destinations, layout.destinations, j);
        }
        slot = slot + 1 == capacity ? 0 : slot + 1;
    }

    // 15.
    if (signal != 0) {
        stats.signalFrames.fetch_add(signal, relaxed);
    }
    if (missing != 0) {
        stats.missingFrames.fetch_add(missing, relaxed);
    }
    peaks.publish(stats.peakBits, channels);
}

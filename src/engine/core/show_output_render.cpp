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

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Which output plays a frame under a switch word (never -1 here): the word
// holds the cut's ring frame shifted left by one and, in its low bit, the
// output audible from the cut on. A cut at frame 0 means that output plays
// everything; otherwise the other output plays every frame before it.
struct SwitchWord {
    int64_t cutRunFrame;
    int32_t incoming;

    // Real-time thread: no allocation, no lock, no system call.
    explicit SwitchWord(int64_t word)
        : cutRunFrame(int64_t(uint64_t(word) >> 1)), incoming(int32_t(uint64_t(word) & 1u)) {}

    // Real-time thread: no allocation, no lock, no system call.
    int32_t owner(int64_t frame) const {
        if (cutRunFrame == 0) {
            return incoming;
        }
        return frame < cutRunFrame ? 1 - incoming : incoming;
    }
};

// One device buffer that takes channels: its samples, how many channels it
// interleaves, and the first of the output's channels it carries.
struct Destination {
    float* data;
    uint32_t channels;
    uint32_t firstChannel;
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
        if (layout.destinations < destinationLimit) {
            destinations[layout.destinations] =
                Destination{static_cast<float*>(buffer.data), buffer.channels, uint32_t(layout.channelSum)};
        }
        layout.channelSum += buffer.channels;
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

// Frames are gathered a block at a time and then dealt out to the
// buffers, so that a device with one buffer per channel is written one
// channel at a time instead of one sample per buffer per frame.
constexpr int64_t blockSamples = 4096;

// Copies `frames` gathered frames (frame after frame in `block`, from the
// first of four neighbouring channels) into four single-channel buffers
// from their frame `firstFrame` on: four frames at a time are a 4 × 4
// transpose.
// Real-time thread: no allocation, no lock, no system call.
void dealFourPlanes(const Destination* four, const float* block, int32_t channels, int64_t firstFrame,
                    int64_t frames) {
    float* const to0 = four[0].data + firstFrame;
    float* const to1 = four[1].data + firstFrame;
    float* const to2 = four[2].data + firstFrame;
    float* const to3 = four[3].data + firstFrame;
    const float* from = block + four[0].firstChannel;
    int64_t frame = 0;
#if defined(__SSE2__)
    for (; frame + 4 <= frames; frame += 4) {
        __m128 row0 = _mm_loadu_ps(from + frame * channels);
        __m128 row1 = _mm_loadu_ps(from + (frame + 1) * channels);
        __m128 row2 = _mm_loadu_ps(from + (frame + 2) * channels);
        __m128 row3 = _mm_loadu_ps(from + (frame + 3) * channels);
        _MM_TRANSPOSE4_PS(row0, row1, row2, row3);
        _mm_storeu_ps(to0 + frame, row0);
        _mm_storeu_ps(to1 + frame, row1);
        _mm_storeu_ps(to2 + frame, row2);
        _mm_storeu_ps(to3 + frame, row3);
    }
#endif
    for (; frame < frames; ++frame) {
        const float* values = from + frame * channels;
        to0[frame] = values[0];
        to1[frame] = values[1];
        to2[frame] = values[2];
        to3[frame] = values[3];
    }
}

// Copies `frames` gathered frames of `channels` values (frame after frame
// in `block`) into every buffer from its frame `firstFrame` on. Each buffer
// carries only some of the channels (one buffer for all is gathered into
// directly).
// Real-time thread: no allocation, no lock, no system call.
void dealBlock(const Destination* destinations, uint32_t count, const float* block, int32_t channels,
               int64_t firstFrame, int64_t frames) {
    for (uint32_t b = 0; b < count;) {
        const Destination& destination = destinations[b];
        if (b + 4 <= count && destination.channels == 1 && destinations[b + 1].channels == 1 &&
            destinations[b + 2].channels == 1 && destinations[b + 3].channels == 1) {
            dealFourPlanes(destinations + b, block, channels, firstFrame, frames);
            b += 4;
            continue;
        }
        const float* from = block + destination.firstChannel;
        float* to = destination.data + size_t(firstFrame) * destination.channels;
        if (destination.channels == 1) {
            for (int64_t frame = 0; frame < frames; ++frame) {
                to[frame] = from[frame * channels];
            }
        } else {
            for (int64_t frame = 0; frame < frames; ++frame) {
                std::memcpy(to + frame * destination.channels, from + frame * channels,
                            destination.channels * sizeof(float));
            }
        }
        ++b;
    }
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
    stats.callbacks.fetch_add(1, relaxed);

    if (buffers == nullptr || buffers->count == 0 || buffers->buffers == nullptr) {
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }

    // An unusable buffer list or time stamp leaves every buffer silent.
    Destination destinations[lumetra::maximumOutputChannels];
    const BufferLayout layout = measureBuffers(*buffers, destinations, lumetra::maximumOutputChannels);
    const int64_t bufferFrames = layout.frames;
    if (!layout.wellFormed || bufferFrames < 1 || (expectedFrames != 0 && int64_t(expectedFrames) != bufferFrames) ||
        layout.channelSum != uint64_t(output->channels) || time == nullptr ||
        (time->flags & SHOW_TIME_HOST_VALID) == 0) {
        silenceAll(*buffers);
        stats.malformedBuffers.fetch_add(1, relaxed);
        return;
    }
    const uint64_t hostTime = time->hostTime;

    const uint64_t anchor = ring.anchorHostTime.load(std::memory_order_acquire);
    if (anchor == 0) {  // not armed yet
        silenceAll(*buffers);
        return;
    }

    // The ring frame at which this buffer's first sample is presented.
    const int64_t clockFrame = lumetra::framesSinceAnchor(hostTime, anchor, ring.ticksPerFrame);

    // The first buffer that reaches frame 0 locks the output onto the timeline.
    if (!output->started) {
        if (clockFrame + bufferFrames < 1) {
            silenceAll(*buffers);
            return;
        }
        output->nextFrame = clockFrame;
        output->started = true;
        stats.firstHostTime.store(hostTime, relaxed);
    }

    // An unclaimed switch word: output 0 claims it and restarts at frame 0;
    // output 1 stays silent.
    int64_t word = ring.switchWord.load(std::memory_order_acquire);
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
    auto owns = [&](int64_t frame) { return schedule.owner(frame) == self; };

    // Where this buffer starts: where the last one ended while that stays
    // within half a millisecond of the clock (or while this output is
    // audible: it never jumps), else where the audible output is playing.
    const int64_t continuedFrame = output->nextFrame;
    const int64_t aimedFrame = clockFrame + ring.sharedOffset.load(relaxed);
    const int64_t toleranceFrames = ring.sampleRate / 2000;
    const bool cutPending = schedule.cutRunFrame >= 1;
    int64_t startFrame;
    if (cutPending && self != schedule.incoming && continuedFrame < schedule.cutRunFrame &&
        aimedFrame - toleranceFrames >= schedule.cutRunFrame) {
        startFrame = aimedFrame;  // the outgoing output follows the clock past the cut at once
    } else if (magnitude(continuedFrame - aimedFrame) <= toleranceFrames) {
        startFrame = continuedFrame;
    } else if (owns(continuedFrame) || owns(continuedFrame + bufferFrames - 1) || owns(aimedFrame) ||
               owns(aimedFrame + bufferFrames - 1)) {
        startFrame = continuedFrame;  // an audible output never jumps
    } else {
        startFrame = aimedFrame;  // a silent output snaps to the clock
    }

    // Drifted past the limits: back to the host clock's frame.
    int64_t clockError = startFrame - clockFrame;
    if (clockError < -(ring.capacity / 4) || clockError > ring.capacity / 2) {
        startFrame = clockFrame;
        clockError = 0;
        stats.resyncs.fetch_add(1, relaxed);
    }

    output->nextFrame = startFrame + bufferFrames;
    stats.nextFrame.store(startFrame + bufferFrames, relaxed);
    stats.clockErrorFrames.store(clockError, relaxed);
    if (magnitude(clockError) > stats.peakClockErrorFrames.load(relaxed)) {
        stats.peakClockErrorFrames.store(magnitude(clockError), relaxed);
    }
    stats.lastHostTime.store(hostTime, relaxed);

    // The output playing this whole buffer publishes its clock error: the
    // silent one then aims at the frame the audible one is playing.
    if (owns(startFrame) && owns(startFrame + bufferFrames - 1)) {
        ring.sharedOffset.store(clockError, relaxed);
    }

    const int32_t channels = output->channels;
    const size_t ringChannels = size_t(ring.channels);
    const int64_t totalFrames = ring.totalFrames;
    const size_t capacity = size_t(ring.capacity);
    const float gain = output->gain;
    const int32_t* lanes = output->lanes;
    const int32_t firstLane = output->firstLane;
    const uint32_t* keepBits = output->keepBits;
    lumetra::BufferPeaks peaks;
    peaks.clear(channels);
    uint64_t missing = 0;
    uint64_t signal = 0;

    // Gathers the ring frame in `slot` into `values` when that slot holds
    // `frame`, this output plays it and the routes are sound; false leaves
    // the frame to be silent.
    auto gatherFrame = [&](int64_t frame, size_t slot, float* values) -> bool {
        if (frame < 0 || frame >= totalFrames) {
            return false;  // outside the timeline: silent, not counted
        }
        const std::atomic<int64_t>& stamp = ring.stamps[slot];
        if (stamp.load(std::memory_order_acquire) != frame) {
            ++missing;  // not in the ring: missing on either output
            return false;
        }
        if (!owns(frame)) {
            return false;
        }
        if (output->badRoute) {
            ++missing;  // a selector naming no lane drops every frame
            return false;
        }
        // The loads stay apart from the arithmetic so that the scaling
        // below runs on plain floats (vectorized).
        const std::atomic<float>* source = ring.samples + slot * ringChannels;
        if (firstLane >= 0) {
            const std::atomic<float>* run = source + firstLane;
            for (int32_t k = 0; k < channels; ++k) {
                values[k] = run[k].load(relaxed);
            }
        } else {
            for (int32_t k = 0; k < channels; ++k) {
                values[k] = source[lanes[k]].load(relaxed);
            }
        }
        // Rewritten during the copy: refuse it. The fence keeps the stamp
        // load below after the sample loads above.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (stamp.load(std::memory_order_acquire) != frame) {
            ++missing;
            return false;
        }
        if (shapeFrame(values, keepBits, gain, channels)) {
            ++signal;
        }
        peaks.note(values, channels);
        return true;
    };

    silenceChannelless(*buffers);
    // One buffer holding every channel frame after frame is gathered into
    // directly; any other layout through a block dealt out to its buffers.
    const bool oneInterleavedBuffer = layout.destinations == 1;
    float block[blockSamples];
    const int64_t blockFrames = oneInterleavedBuffer ? bufferFrames : blockSamples / channels;
    size_t slot = lumetra::ringSlot(ring, startFrame);  // the slot of the next frame to gather
    for (int64_t blockStart = 0; blockStart < bufferFrames; blockStart += blockFrames) {
        const int64_t framesInBlock = std::min(blockFrames, bufferFrames - blockStart);
        float* const rows = oneInterleavedBuffer ? destinations[0].data + blockStart * channels : block;
        for (int64_t row = 0; row < framesInBlock; ++row) {
            float* values = rows + row * channels;
            if (!gatherFrame(startFrame + blockStart + row, slot, values)) {
                std::memset(values, 0, size_t(channels) * sizeof(float));
            }
            slot = slot + 1 == capacity ? 0 : slot + 1;
        }
        if (!oneInterleavedBuffer) {
            dealBlock(destinations, layout.destinations, block, channels, blockStart, framesInBlock);
        }
    }

    if (signal != 0) {
        stats.signalFrames.fetch_add(signal, relaxed);
    }
    if (missing != 0) {
        stats.missingFrames.fetch_add(missing, relaxed);
    }
    peaks.publish(stats.peakBits, channels);
}


// Reading a run of ring frames for one output under the slots' sequence
// locks (show_ring_layout.h), and shaping what was read for the device.
// Used by the render callback only. Not part of the engine's public header.
#pragma once

#include "engine/core/show_output_peaks.h"
#include "engine/core/show_ring_layout.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumetra {

// At most this many frames, and this many samples, are read under one
// acquire fence, so that they are still in the first-level cache when they
// are shaped.
inline constexpr int64_t gatherRunFrames = 32;
inline constexpr int64_t gatherRunSamples = 4096;

// How many frames ahead of the one being copied the ring is asked to be
// in the cache: the hardware alone left the copy waiting on the ring.
inline constexpr size_t prefetchFrames = 8;

// Frames in a run of `channels` samples each.
// Real-time thread: no allocation, no lock, no system call.
inline int64_t runFramesOf(int32_t channels) {
    return std::min(gatherRunFrames, gatherRunSamples / channels);
}

// Where one output's channels come from in the ring and how they sound,
// taken once per callback.
struct FrameSource {
    const std::atomic<int64_t>* stamps;
    const std::atomic<float>* samples;
    size_t ringChannels;
    const int32_t* lanes;  // the lane each channel reads (0 for a silent one)
    int32_t firstLane;     // channel k reads lane firstLane + k, or −1
    int32_t channels;
    const uint32_t* keepBits;
    float gain;
};

// What one callback has gathered so far.
struct GatherTally {
    BufferPeaks peaks;
    uint64_t missing = 0;
    uint64_t signal = 0;
};

// A run of frames that follow each other in the ring from `slot` on
// without wrapping past its end.
struct GatherRun {
    int64_t firstFrame;
    int64_t firstStamp;  // the stamp the first frame must carry; one leg, so the next frames' follow it
    size_t slot;
    int64_t frames;  // at most gatherRunFrames
};

// First half of a sequence-locked read: each frame whose stamp (acquire)
// names it has its samples copied (relaxed) to `rows`, frame after frame,
// `source.channels` values each; a frame without its stamp is left zero.
// Copied as they are, through integer registers: shaping them on the way
// would cost a move into a vector register per sample.
// Real-time thread: no allocation, no lock, no system call.
inline void copyRows(const FrameSource& source, const GatherRun& run, float* rows, bool* stamped) {
    const int32_t channels = source.channels;
    for (int64_t i = 0; i < run.frames; ++i) {
        const size_t slot = run.slot + size_t(i);
        float* values = rows + i * channels;
        stamped[i] = source.stamps[slot].load(std::memory_order_acquire) == run.firstStamp + i;
        if (!stamped[i]) {
            std::memset(values, 0, size_t(channels) * sizeof(float));
            continue;
        }
        const std::atomic<float>* frame = source.samples + slot * source.ringChannels;
#if defined(__SSE2__)
        // Asks for the frame eight slots on: a hint, not an access, so it
        // races with nothing, and it may name an address past the ring
        // (taken as an integer, never a pointer past the array).
        const size_t frameBytes = source.ringChannels * sizeof(float);
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(frame) + prefetchFrames * frameBytes;
        for (size_t offset = 0; offset < frameBytes; offset += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T0);
        }
#endif
        if (source.firstLane >= 0) {
            const std::atomic<float>* lanes = frame + source.firstLane;
            for (int32_t k = 0; k < channels; ++k) {
                values[k] = lanes[k].load(std::memory_order_relaxed);
            }
        } else {
            for (int32_t k = 0; k < channels; ++k) {
                values[k] = frame[source.lanes[k]].load(std::memory_order_relaxed);
            }
        }
    }
}

// Second half: after one acquire fence for the whole run, each frame's
// second stamp load. Each frame's pair of stamp loads brackets its own
// sample loads exactly as the ring's contract asks; the one fence serves
// them all. Turns `stamped` into a mask per frame (all ones: whole) and
// counts the other frames as missing.
// Real-time thread: no allocation, no lock, no system call.
inline void confirmStamps(const FrameSource& source, const GatherRun& run, const bool* stamped,
                          uint32_t* wholeBits, GatherTally& tally) {
    std::atomic_thread_fence(std::memory_order_acquire);
    for (int64_t i = 0; i < run.frames; ++i) {
        const bool whole =
            stamped[i] && source.stamps[run.slot + size_t(i)].load(std::memory_order_acquire) == run.firstStamp + i;
        wholeBits[i] = whole ? ~0u : 0u;
        tally.missing += whole ? 0u : 1u;
    }
}

// Scales by the gain and clamps to [-1, +1]; the bits then pass through the
// channel's mask (routed to nothing: 0) and the frame's (refused: 0), so a
// refused frame becomes exact +0.0 whatever the gain. NaN stays NaN.
// Real-time thread: no allocation, no lock, no system call.
inline uint32_t shapedBits(float value, float gain, uint32_t mask) {
    value *= gain;
    value = value < -1.0f ? -1.0f : value;
    value = value > 1.0f ? 1.0f : value;
    return std::bit_cast<uint32_t>(value) & mask;
}

#if defined(__SSE2__)
// Four shaped values at once, lane by lane the same operations as
// shapedBits and the scalar peak: max and min take the bound first so that
// NaN passes through.
struct FourShaper {
    __m128 gain;
    __m128 low = _mm_set1_ps(-1.0f);
    __m128 high = _mm_set1_ps(1.0f);
    __m128i magnitudeMask = _mm_set1_epi32(0x7fffffff);

    // Real-time thread: no allocation, no lock, no system call.
    __m128i shape(__m128 values, __m128i mask) const {
        values = _mm_min_ps(high, _mm_max_ps(low, _mm_mul_ps(values, gain)));
        return _mm_and_si128(_mm_castps_si128(values), mask);
    }

    // Real-time thread: no allocation, no lock, no system call.
    static __m128i raise(__m128i peak, __m128i magnitude) {
        const __m128i greater = _mm_cmpgt_epi32(magnitude, peak);
        return _mm_or_si128(_mm_and_si128(greater, magnitude), _mm_andnot_si128(greater, peak));
    }
};

// Orders the streamed stores before whatever follows the callback (the
// device taking the buffer): they are weakly ordered.
// Real-time thread: no allocation, no lock, no system call.
inline void settleStreamedStores() {
    _mm_sfence();
}
#endif

// Whether vectors of four samples may be streamed to `to` from `to` on:
// aligned, and every frame of `channels` samples keeps that alignment.
// Real-time thread: no allocation, no lock, no system call.
inline bool streamable(const float* to, int32_t channels) {
    return reinterpret_cast<uintptr_t>(to) % 16 == 0 && channels % 4 == 0;
}

// Shapes a run gathered frame after frame (`from`) into `to`, laid out the
// same way, and folds it into the peaks and the count of frames with sound.
// Where the buffer allows, whole vectors go to it past the cache: they are
// not read again by render, and written through the cache they would evict
// the run being gathered.
// Real-time thread: no allocation, no lock, no system call.
inline void shapeRows(const FrameSource& source, int64_t frames, const uint32_t* wholeBits, const float* from,
                      float* to, GatherTally& tally) {
    const int32_t channels = source.channels;
    uint32_t* const peaks = tally.peaks.bits;
#if defined(__SSE2__)
    if (streamable(to, channels)) {
        const FourShaper shaper{_mm_set1_ps(source.gain)};
        for (int64_t i = 0; i < frames; ++i) {
            const __m128i whole = _mm_set1_epi32(int32_t(wholeBits[i]));
            __m128i any = _mm_setzero_si128();
            for (int32_t k = 0; k < channels; k += 4) {
                const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.keepBits + k));
                const __m128i bits = shaper.shape(_mm_loadu_ps(from + i * channels + k), _mm_and_si128(keep, whole));
                _mm_stream_si128(reinterpret_cast<__m128i*>(to + i * channels + k), bits);
                const __m128i magnitude = _mm_and_si128(bits, shaper.magnitudeMask);
                any = _mm_or_si128(any, magnitude);
                __m128i* peak = reinterpret_cast<__m128i*>(peaks + k);
                _mm_storeu_si128(peak, FourShaper::raise(_mm_loadu_si128(peak), magnitude));
            }
            tally.signal += _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xffff ? 1u : 0u;
        }
        return;
    }
#endif
    for (int64_t i = 0; i < frames; ++i) {
        const float* values = from + i * channels;
        float* shaped = to + i * channels;
        const uint32_t whole = wholeBits[i];
        uint32_t anyBits = 0;
        for (int32_t k = 0; k < channels; ++k) {
            const uint32_t bits = shapedBits(values[k], source.gain, source.keepBits[k] & whole);
            shaped[k] = std::bit_cast<float>(bits);
            const uint32_t magnitude = bits & 0x7fffffffu;
            anyBits |= magnitude;  // -0.0 is silence too
            peaks[k] = int32_t(magnitude) > int32_t(peaks[k]) ? magnitude : peaks[k];
        }
        tally.signal += anyBits != 0 ? 1u : 0u;
    }
}

} // namespace lumetra

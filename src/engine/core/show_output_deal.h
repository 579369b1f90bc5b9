// Dealing gathered frames out to device buffers that each carry some of an
// output's channels. Used by the render callback only. Not part of the
// engine's public header.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace lumetra {

// One device buffer that takes channels: its samples, how many channels it
// interleaves, and the first of the output's channels it carries.
struct Destination {
    float* data;
    uint32_t channels;
    uint32_t firstChannel;
};

// Copies `frames` gathered frames (frame after frame in `block`, from the
// first of four neighbouring channels) into four single-channel buffers
// from their frame `firstFrame` on: four frames at a time are a 4 × 4
// transpose.
// Real-time thread: no allocation, no lock, no system call.
inline void dealFourPlanes(const Destination* four, const float* block, int32_t channels, int64_t firstFrame,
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
inline void dealBlock(const Destination* destinations, uint32_t count, const float* block, int32_t channels,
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

} // namespace lumetra

// The peak of what one output hands to each device channel, measured by the
// render callback and taken by the report. Not part of the engine's public
// header.
#pragma once

#include "engine/core/show_output_layout.h"

#include <atomic>
#include <cstdint>

namespace lumetra {

// The callback's own maxima for one buffer, per device channel, as the bits
// of the magnitude: for non-negative floats the bit patterns order as the
// values do, so a maximum is an integer comparison.
struct BufferPeaks {
    uint32_t bits[maximumOutputChannels];

    // Real-time thread: no allocation, no lock, no system call.
    void clear(int32_t channels) {
        for (int32_t k = 0; k < channels; ++k) {
            bits[k] = 0;
        }
    }

    // Raises the output's running maxima to this buffer's. A
    // compare-exchange, never a plain store, so a maximum the report has just
    // taken (and reset) is never written back.
    // Real-time thread: no allocation, no lock, no system call.
    void publish(std::atomic<uint32_t>* running, int32_t channels) const {
        for (int32_t k = 0; k < channels; ++k) {
            uint32_t seen = running[k].load(std::memory_order_relaxed);
            while (bits[k] > seen &&
                   !running[k].compare_exchange_weak(seen, bits[k], std::memory_order_relaxed)) {
            }
        }
    }
};

} // namespace lumetra

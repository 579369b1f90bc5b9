// The frame ring: a fixed store of interleaved float frames addressed by
// absolute frame number, its host-clock anchor and the switch word.
#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"
#include "engine/core/show_ring_layout.h"

#include <new>

using lumetra::framesSinceAnchor;
using lumetra::ringSlot;
using lumetra::slotAfter;
using lumetra::roundHalfAway;

extern "C" ShowRing* show_ring_new(int32_t channels, int32_t sampleRate, int32_t capacity,
                                   int64_t totalFrames) {
    if (channels < 1 || channels > 258 || sampleRate < 1 || capacity < 1 || totalFrames < 1) {
        return nullptr;
    }
    ShowRing* ring = new (std::nothrow) ShowRing;
    if (ring == nullptr) {
        return nullptr;
    }
    ring->channels = channels;
    ring->sampleRate = sampleRate;
    ring->capacity = capacity;
    ring->totalFrames.store(totalFrames, std::memory_order_relaxed);
    ring->ticksPerFrame = lumetra::hostTicksPerSecond / double(sampleRate);
    ring->stamps = new (std::nothrow) std::atomic<int64_t>[size_t(capacity)];
    ring->samples = new (std::nothrow) std::atomic<float>[size_t(capacity) * size_t(channels)]();
    if (ring->stamps == nullptr || ring->samples == nullptr) {
        show_ring_free(ring);
        return nullptr;
    }
    for (int32_t slot = 0; slot < capacity; ++slot) {
        ring->stamps[slot].store(-1, std::memory_order_relaxed);
    }
    // Published to other threads by whatever hands them the ring pointer.
    return ring;
}

// The ring owns both arrays. No other thread may still be using the ring when this runs, since
// nothing here waits for readers or the writer.
extern "C" void show_ring_free(ShowRing* ring) {
    if (ring == nullptr) {
        return;
    }
    delete[] ring->samples;
    delete[] ring->stamps;
    delete ring;
}

extern "C" void show_ring_write(ShowRing* ring, int64_t first, int32_t count, const float* samples) {
    show_ring_write_leg(ring, first, count, samples, 0);
}

extern "C" void show_ring_write_leg(ShowRing* ring, int64_t first, int32_t count, const float* samples,
                                    int32_t tag) {
    if (ring == nullptr || samples == nullptr || count < 1) {
        return;
    }
    const size_t channels = size_t(ring->channels);
    // One division for the whole write, not one per frame.
    size_t slot = ringSlot(*ring, first);
    for (int32_t i = 0; i < count; ++i, slot = slotAfter(*ring, slot)) {
        const int64_t frame = first + i;
        std::atomic<int64_t>& stamp = ring->stamps[slot];
        // Invalidate, then fence: no reader can see a new sample without
        // also seeing this -1 (or a later stamp) on its second stamp load.
        stamp.store(-1, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_release);
        std::atomic<float>* lanes = ring->samples + slot * channels;
        const float* source = samples + size_t(i) * channels;
        for (size_t lane = 0; lane < channels; ++lane) {
            lanes[lane].store(source[lane], std::memory_order_relaxed);
        }
        // Publishes the samples above to readers that acquire this stamp.
        stamp.store(lumetra::stampOf(frame, tag), std::memory_order_release);
    }
}

// Makes hostTime the moment at which frame 0 is presented. The shift and position functions read
// an anchor of 0 as not armed, so storing 0 disarms the ring for them.
extern "C" void show_ring_arm(ShowRing* ring, uint64_t hostTime) {
    if (ring != nullptr) {
        ring->anchorHostTime.store(hostTime, std::memory_order_release);
    }
}

extern "C" void show_ring_set_switch(ShowRing* ring, int32_t target, int64_t frame) {
    if (ring == nullptr) {
        return;
    }
    // Packs frame and target into one word so that a reader gets both in a single load: frame 100
    // with target 1 becomes 201, with target 0 it becomes 200. Frame -1 gives the unclaimed word
    // -1 whatever the target. The unsigned product keeps a huge frame from overflowing a signed
    // type.
    const int64_t word = frame == -1 ? -1 : int64_t(uint64_t(frame) * 2u + uint64_t(target & 1));
    ring->switchWord.store(word, std::memory_order_release);
}

extern "C" void show_ring_set_jump(ShowRing* ring, int64_t frame, int32_t tag, bool fades) {
    if (ring != nullptr) {
        ring->jumpWord.store(lumetra::jumpWordOf(frame, tag, fades), std::memory_order_release);
    }
}

extern "C" void show_ring_set_total_frames(ShowRing* ring, int64_t totalFrames) {
    if (ring != nullptr && totalFrames >= 1) {
        ring->totalFrames.store(totalFrames, std::memory_order_release);
    }
}

extern "C" void show_ring_shift(ShowRing* ring, int64_t frames) {
    if (ring == nullptr) {
        return;
    }
    // Read then write: only the control queue moves the anchor.
    const uint64_t anchor = ring->anchorHostTime.load(std::memory_order_acquire);
    if (anchor == 0) {
        return;
    }
    // The product is rounded once, not per frame, so the error stays within half a tick. On a
    // clock of 1,000,000,000 ticks a second, 480 frames at 48000 Hz make 10,000,000 ticks. Moving
    // the anchor earlier by that much raises every position by 480; a negative count moves it
    // later.
    const int64_t ticks = roundHalfAway(ring->ticksPerFrame * double(frames));
    ring->anchorHostTime.store(anchor - uint64_t(ticks), std::memory_order_release);
}

extern "C" int64_t show_ring_position(const ShowRing* ring) {
    return show_ring_position_at(ring, show_host_time());
}

extern "C" int64_t show_ring_position_at(const ShowRing* ring, uint64_t hostTime) {
    if (ring == nullptr) {
        return -1;
    }
    const uint64_t anchor = ring->anchorHostTime.load(std::memory_order_acquire);
    if (anchor == 0) {
        return -1;
    }
    // Gives a negative frame for a host time before the anchor, and does not limit the result to
    // totalFrames.
    return framesSinceAnchor(hostTime, anchor, ring->ticksPerFrame);
}

extern "C" uint64_t show_ring_anchor(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->anchorHostTime.load(std::memory_order_acquire);
}

extern "C" int64_t show_ring_switch_word(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->switchWord.load(std::memory_order_acquire);
}

extern "C" int32_t show_ring_channels(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->channels;
}

extern "C" int32_t show_ring_sample_rate(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->sampleRate;
}

extern "C" int32_t show_ring_capacity(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->capacity;
}

extern "C" int64_t show_ring_total_frames(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->totalFrames.load(std::memory_order_acquire);
}

extern "C" int64_t show_ring_jump_word(const ShowRing* ring) {
    return ring == nullptr ? 0 : ring->jumpWord.load(std::memory_order_acquire);
}

extern "C" int32_t show_ring_fade_frames(const ShowRing* ring) {
    return ring == nullptr ? 0 : lumetra::fadeFramesOf(ring->sampleRate);
}

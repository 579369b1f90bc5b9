// The ring's record, shared by the ring functions and the render callback.
// Not part of the engine's public header.
#pragma once

#include "engine/core/show_engine.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

// Memory-ordering contract of the ring:
//
// anchorHostTime  written by the control queue (arm, shift) with release;
//                 read by render and the position functions with acquire, so
//                 a callback that sees the anchor also sees every frame the
//                 disk side wrote before arming.
// switchWord      written by the control queue (set_switch) with release;
//                 read by render with acquire; the one claim of an unclaimed
//                 word (-1 -> 0) by output 0 is an acq_rel compare-exchange.
// sharedOffset    written by whichever output played a whole buffer, read by
//                 the other; relaxed: it is a hint, the last writer wins.
// stamps/samples  a sequence lock per slot. The single disk-side writer
//                 stores -1 into the stamp, issues a release fence, stores
//                 the samples (relaxed), then stores the frame number with
//                 release. A reader loads the stamp with acquire, loads the
//                 samples (relaxed), issues an acquire fence and loads the
//                 stamp again; it accepts the copy only when both loads gave
//                 the frame it wants. Whenever a reader saw one sample of a
//                 rewrite, the fence pair makes the -1 (or a later stamp)
//                 visible to its second load, so a torn frame is refused.
//                 A stamp is the frame number with the leg tag of the jump
//                 it was written for in its top bits (see stampOf).
// jumpWord        written by the control queue (set_jump) with release;
//                 read by render with acquire once per callback. It names
//                 the ring frame J of the latest jump, the tag of the leg
//                 that starts there and whether the frames before J fade
//                 out. Render accepts a frame f >= J only with the new
//                 tag and a frame f < J only with the tag before it, so a
//                 frame written for the position left behind is never
//                 played from J on, however late the disk side rewrites
//                 it. The disk side writes frames >= J with the new tag only
//                 after it has seen the word (it is told on the control
//                 queue, which published it).
// totalFrames     written by the control queue (set_total_frames) with
//                 release, read by render with acquire; a jump moves the
//                 ring frame at which the show ends.
struct ShowRing {
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t capacity = 0;
    std::atomic<int64_t> totalFrames{0};
    double ticksPerFrame = 0.0;
    std::atomic<uint64_t> anchorHostTime{0};
    std::atomic<int64_t> switchWord{0};
    std::atomic<int64_t> jumpWord{0};
    // Written on every whole buffer of the audible output: keep it off the
    // line of the read-mostly anchor and switch word.
    alignas(64) std::atomic<int64_t> sharedOffset{0};
    std::atomic<int64_t>* stamps = nullptr;  // capacity entries, -1 = empty or being rewritten
    std::atomic<float>* samples = nullptr;   // capacity x channels, slot s at s x channels
};

namespace lumetra {

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free &&
                  std::atomic<uint64_t>::is_always_lock_free,
              "the real-time paths rely on lock-free atomics");

// A stamp holds its frame in the low 47 bits (about 93 years at 48 kHz) and
// the tag of its leg above them.
inline constexpr int tagShift = 47;
inline constexpr int64_t tagMask = 0xFFFF;
inline constexpr int64_t fadeBit = 1;  // low bit of the jump word

// Real-time thread: no allocation, no lock, no system call.
inline int64_t stampOf(int64_t frame, int64_t tag) {
    return frame | ((tag & tagMask) << tagShift);
}

// The latest jump as render reads it: from ring frame `runFrame` on the
// leg tagged `tag` plays; the `fadeFrames` frames before it fade out.
struct JumpWord {
    int64_t runFrame;
    int64_t tag;
    bool fades;

    // Real-time thread: no allocation, no lock, no system call.
    explicit JumpWord(int64_t word)
        : runFrame(int64_t(uint64_t(word) >> 17)), tag((word >> 1) & tagMask), fades((word & fadeBit) != 0) {}

    // The stamp render accepts for `frame`.
    // Real-time thread: no allocation, no lock, no system call.
    int64_t stampFor(int64_t frame) const {
        return stampOf(frame, frame >= runFrame ? tag : (tag - 1) & tagMask);
    }
};

// The 5 ms over which the frames before a fading jump fade out.
// Real-time thread: no allocation, no lock, no system call.
inline int32_t fadeFramesOf(int32_t sampleRate) {
    return sampleRate / 200 > 0 ? sampleRate / 200 : 1;
}

// Real-time thread: no allocation, no lock, no system call.
inline int64_t jumpWordOf(int64_t runFrame, int64_t tag, bool fades) {
    return int64_t((uint64_t(runFrame) << 17) | (uint64_t(tag & tagMask) << 1) | (fades ? 1u : 0u));
}

// Slot of a frame: frame mod capacity, never negative.
// Real-time thread: no allocation, no lock, no system call.
inline size_t ringSlot(const ShowRing& ring, int64_t frame) {
    int64_t slot = frame % ring.capacity;
    if (slot < 0) {
        slot += ring.capacity;
    }
    return size_t(slot);
}

// The slot `count` slots on from `slot`, wrapping past the ring's end;
// `count` is at most the ring's capacity.
// Real-time thread: no allocation, no lock, no system call.
inline size_t slotAfter(const ShowRing& ring, size_t slot, size_t count = 1) {
    const size_t next = slot + count;
    return next >= size_t(ring.capacity) ? next - size_t(ring.capacity) : next;
}

// Rounds to the nearest integer, halves away from zero, kept well inside
// the 64-bit range so frame arithmetic on the result cannot overflow.
// Real-time thread: no allocation, no lock, no system call.
inline int64_t roundHalfAway(double value) {
    constexpr double limit = 4.0e18;
    if (!(value < limit)) {
        return value != value ? 0 : int64_t(limit);
    }
    if (value < -limit) {
        return -int64_t(limit);
    }
    return int64_t(std::round(value));
}

// The ring frame presented at `hostTime` for the anchor: the difference is
// taken unsigned and negated when the host time lies before the anchor.
// Real-time thread: no allocation, no lock, no system call.
inline int64_t framesSinceAnchor(uint64_t hostTime, uint64_t anchor, double ticksPerFrame) {
    if (hostTime >= anchor) {
        return roundHalfAway(double(hostTime - anchor) / ticksPerFrame);
    }
    return -roundHalfAway(double(anchor - hostTime) / ticksPerFrame);
}

} // namespace lumetra

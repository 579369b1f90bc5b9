#include "engine/pipewire/pipewire_stream_clock.h"

#include <pipewire/stream.h>

namespace lumetra {
namespace {

// Real-time thread: no allocation, no lock, no system call.
bool hasClock(const pw_time& time) { return time.now > 0 && time.rate.num > 0 && time.rate.denom > 0; }

// Nanoseconds of `frames` ticks of the report's clock.
// Real-time thread: no allocation, no lock, no system call.
int64_t nanosecondsOf(const pw_time& time, int64_t frames) {
    return frames * int64_t(SPA_NSEC_PER_SEC) * int64_t(time.rate.num) / int64_t(time.rate.denom);
}

// Ticks of the report's clock in `ns` nanoseconds, rounded down.
// Real-time thread: no allocation, no lock, no system call.
int64_t framesOf(const pw_time& time, int64_t ns) {
    return ns * int64_t(time.rate.denom) / (int64_t(SPA_NSEC_PER_SEC) * int64_t(time.rate.num));
}

// Real-time thread: no allocation, no lock, no system call.
bool readTime(pw_stream* stream, pw_time& time) {
    time = pw_time{};
    return pw_stream_get_time_n(stream, &time, sizeof time) >= 0 && hasClock(time);
}

} // namespace

// Real-time thread: no allocation, no lock, no system call.
ShowTimeStamp presentationTimeStamp(const pw_time& time, uint32_t cycleFrames) {
    if (!hasClock(time)) {
        return ShowTimeStamp{0, 0};
    }
    // The rest of this cycle, then the device's delay. Adding the
    // converter's and the queue's frames instead (measured on the loopbacks:
    // they differ by a quantum from one stream to the next) moved one output
    // a quantum against the other and broke the sample-exact cut.
    const int64_t presented = time.now + nanosecondsOf(time, int64_t(cycleFrames) + time.delay);
    if (presented <= 0) {
        return ShowTimeStamp{0, 0};
    }
    return ShowTimeStamp{uint64_t(presented), SHOW_TIME_HOST_VALID};
}

// Real-time thread: no allocation, no lock, no system call.
ShowTimeStamp captureTimeStamp(pw_stream* stream) {
    pw_time time{};
    if (!readTime(stream, time)) {
        return ShowTimeStamp{0, 0};
    }
    const int64_t first = time.now - nanosecondsOf(time, time.delay);
    if (first <= 0) {
        return ShowTimeStamp{0, 0};
    }
    return ShowTimeStamp{uint64_t(first), SHOW_TIME_HOST_VALID};
}

// Real-time thread: no allocation, no lock, no system call.
uint64_t PipeWireCycleWatch::note(const pw_time& time, uint32_t frames) {
    if (!hasClock(time)) {
        return 0;
    }
    uint64_t lost = 0;
    if (known_ && lastFrames_ > 0 && time.ticks >= lastTicks_ && time.now > lastNow_) {
        const uint64_t expectedTicks = lastTicks_ + lastFrames_;
        const uint64_t skipped = time.ticks > expectedTicks ? time.ticks - expectedTicks : 0;
        // The clock's own advance since the last cycle, against the host
        // clock: a cycle that comes later than that by more than a quantum
        // was held up on its way.
        const int64_t lateNs = time.now - lastNow_ - nanosecondsOf(time, int64_t(time.ticks - lastTicks_));
        const int64_t quantum = frames > 0 ? int64_t(frames) : int64_t(lastFrames_);
        const int64_t late = framesOf(time, lateNs);
        lost = skipped + (late > quantum ? uint64_t(late) : 0);
    }
    // A clock that went back (another driver took over) starts afresh.
    known_ = true;
    lastTicks_ = time.ticks;
    lastNow_ = time.now;
    lastFrames_ = frames;
    return lost;
}

} // namespace lumetra

/*
 * Turns PipeWire's stream timing into host time stamps. Both public functions start from
 * cycleTime(); playback adds the delay to the cycle's start, while capture subtracts the delay and
 * the buffer's length. A result that is not positive becomes a stamp without the valid flag.
 */
#include "engine/pipewire_stream_clock.h"

#include <pipewire/stream.h>

namespace lumetra {
namespace {

// The graph cycle's start and the stream's delay in nanoseconds; false when
// the stream has no clock yet.
bool cycleTime(pw_stream* stream, int64_t& now, int64_t& delayNs) {
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.now <= 0) {
        return false;
    }
    now = time.now;
    delayNs = 0;
    if (time.rate.denom != 0) {
        // The delay counts ticks of time.rate: 480 ticks at 1/48000 give 10,000,000 ns.
        delayNs = time.delay * SPA_NSEC_PER_SEC * int64_t(time.rate.num) / int64_t(time.rate.denom);
    }
    return true;
}

} // namespace

ShowTimeStamp playbackTimeStamp(pw_stream* stream) {
    int64_t now = 0;
    int64_t delayNs = 0;
    if (!cycleTime(stream, now, delayNs) || now + delayNs <= 0) {
        return ShowTimeStamp{0, 0};
    }
    return ShowTimeStamp{uint64_t(now + delayNs), SHOW_TIME_HOST_VALID};
}

ShowTimeStamp captureTimeStamp(pw_stream* stream, uint32_t frames, uint32_t sampleRate) {
    int64_t now = 0;
    int64_t delayNs = 0;
    if (sampleRate == 0 || !cycleTime(stream, now, delayNs)) {
        return ShowTimeStamp{0, 0};
    }
    // With now at 1,000,000,000, a delay of 5,000,000 and 480 frames at 48000 Hz, this gives
    // 985,000,000.
    const int64_t first = now - delayNs - int64_t(frames) * SPA_NSEC_PER_SEC / int64_t(sampleRate);
    if (first <= 0) {
        return ShowTimeStamp{0, 0};
    }
    return ShowTimeStamp{uint64_t(first), SHOW_TIME_HOST_VALID};
}

} // namespace lumetra

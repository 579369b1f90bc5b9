#pragma once

#include "engine/platform/show_audio_types.h"

#include <cstdint>

struct pw_stream;
struct pw_time;

namespace lumetra {

// Time stamps of the buffer a process callback handles, in host time
// (CLOCK_MONOTONIC nanoseconds), and the watch on the graph's cycles: all
// of it runs in the process callback, on the stream's real-time thread.

// When the first frame of the buffer being filled is presented, from the
// stream's time report of this cycle: the cycle's start plus the delay to
// the device, which holds the latency every node on the way reports, the
// device's own included. The converter's and queue's frame counts are left
// out: they differ by a quantum from one stream to the next on the same
// graph, and would move one output against the other.
// Not valid when the report has no clock yet.
ShowTimeStamp presentationTimeStamp(const pw_time& time);

// When the first of the `frames` frames (at `sampleRate`) being read was
// captured: a cycle hands over what arrived during the quantum before it,
// so its start lies that long, plus the device's delay, before the cycle.
ShowTimeStamp captureTimeStamp(pw_stream* stream, uint32_t frames, uint32_t sampleRate);

// Follows the graph cycles of one stream and tells how many frames the
// server did not take from it in time: frames by which the graph's clock
// moved past the previous cycle's buffer (cycles this stream was skipped
// in), and, when a cycle began more than one quantum after the previous one
// ended, how late it came. One thread.
class PipeWireCycleWatch {
public:
    // Notes a cycle whose time report is `time` and which asks for `frames`
    // frames (0 when it does not say); returns the frames lost before it.
    uint64_t note(const pw_time& time, uint32_t frames);

private:
    bool known_ = false;
    uint64_t lastTicks_ = 0;
    int64_t lastNow_ = 0;
    uint32_t lastFrames_ = 0;
};

} // namespace lumetra

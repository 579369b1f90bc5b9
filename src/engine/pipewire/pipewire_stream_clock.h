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
// stream's time report of this cycle and `cycleFrames`, the length of the
// cycle the graph runs now: a playback stream's buffer is taken one cycle
// after the process call that fills it (this cycle plays the buffer the
// previous call queued, and the frames a call is asked for are the next
// cycle's), so it reaches the device when this cycle ends, and is heard the
// delay to the device later, which holds the latency every node on the way
// reports, the device's own included. This cycle's length is what the
// previous call was asked for: when another client changes the quantum, the
// first call asked for the new length still runs in a cycle of the old one.
// The converter's and queue's frame counts are left out: they differ by a
// quantum from one stream to the next on the same graph, and would move one
// output against the other.
// Not valid when the report has no clock yet.
ShowTimeStamp presentationTimeStamp(const pw_time& time, uint32_t cycleFrames);

// When the first of the frames being read was presented by the output
// whose monitor (or loopback capture side) is recorded: the graph hands a
// monitor, in the same cycle, what the device took at the cycle's start.
ShowTimeStamp captureTimeStamp(pw_stream* stream);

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

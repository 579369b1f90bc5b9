#pragma once

#include "engine/show_audio_types.h"

#include <cstdint>

struct pw_stream;

namespace lumetra {

// Time stamps of the buffer a process callback handles, in host time
// (CLOCK_MONOTONIC nanoseconds). Real-time safe: no system call.

// When the first frame of the buffer being filled is presented: the graph
// cycle's start plus the delay to the device.
ShowTimeStamp playbackTimeStamp(pw_stream* stream);

// When the first of the `frames` frames (at `sampleRate`) being read was
// captured: a cycle hands over what arrived during the quantum before it,
// so its start lies that long, plus the device's delay, before the cycle.
ShowTimeStamp captureTimeStamp(pw_stream* stream, uint32_t frames, uint32_t sampleRate);

} // namespace lumetra

#pragma once

#include <cstdint>

namespace lumetra {

// The cycle every stream of ours asks the graph for: 1024 frames at
// 48 kHz, about 21 ms, which the server scales to the graph's rate. It is
// PipeWire's own default quantum. The player plays only what it scheduled
// ahead against the host clock, so a longer cycle delays nothing the
// audience hears; it halves the server's per-cycle work against 512 and
// quarters it against 256 (on 64 channels, most of the player's CPU), and
// leaves the real-time threads more time before a cycle is late. A client
// that asks for less still gets it: the graph runs at the smallest cycle
// asked for, and the streams play at any.
constexpr uint32_t requestedCycleFrames = 1024;
constexpr uint32_t requestedCycleRate = 48000;

} // namespace lumetra

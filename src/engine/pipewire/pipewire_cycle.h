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

// The cycle of an output that may take the show over from another at any
// moment (the outputs of a failover run: OutputCycle::quick). When a device
// goes away, the last cycle it was handed is never presented, and the output
// taking over has already been handed its next cycle, which it cannot
// change: the gap is about two cycles. Measured on the loopbacks (five runs
// each): 22-42 ms, median 29, at 1024 frames; 5.4-8.7 ms, median 7.5, at 256.
// It costs: the graph runs at the smallest cycle asked, so every stream of
// that graph then works four times as often (bench/play measures it). A
// paired standby keeps the standard cycle: its takeover gap is set by the
// silence it must wait out, and 256-frame cycles did not shorten it
// (median 119 ms over five kills, against 99-130 ms at 1024).
constexpr uint32_t quickCycleFrames = 256;

} // namespace lumetra

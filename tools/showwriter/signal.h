#pragma once

#include <cstdint>
#include <functional>

namespace lumetra::showwriter {

// A signal: the sample value in [-1, 1] of channel `channel` at frame `frame`.
using Signal = std::function<double(int64_t frame, int channel)>;

// The signal used where none is given: deterministic, never silent, and
// different from frame to frame and from channel to channel (within ±0.75), so
// that a misplaced frame or swapped channel shows in the samples read back.
[[nodiscard]] double testSignal(int64_t frame, int channel);

} // namespace lumetra::showwriter

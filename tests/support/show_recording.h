#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumetra::testing {

// A two-channel recording (or the show it should match), interleaved float.
using Frames = std::vector<float>;

// The raw float file a --capture run wrote for one output.
Frames readCapture(const std::filesystem::path& file);

inline int64_t frameCount(const Frames& frames) { return int64_t(frames.size() / 2); }

// True when either sample of frame k is not zero (of either sign).
bool sounding(const Frames& frames, int64_t k);

// True when frame i of `a` and frame j of `b` hold the same bits.
bool sameFrame(const Frames& a, int64_t i, const Frames& b, int64_t j);

// The first sounding frame of the recording at or after `from`; -1 when none.
int64_t firstSounding(const Frames& recording, int64_t from = 0);

// How a stretch of a recording compares with the show.
enum class Match { exact, gap, wrong };

// Recording frames k … hold show frames `first` … `until` − 1 of `expected`
// bit-exactly. What a stalled real-time thread of this virtual machine
// leaves is a `gap`: silence (in one channel or both, as the loopback's
// ports are separate), or a capture that lost a few quanta and goes on
// with a later stretch of the show. Any other difference is `wrong` and
// fails the test.
Match holdsShowFrom(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until);

} // namespace lumetra::testing

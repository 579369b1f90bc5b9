#pragma once

#include "tools/showwriter/show_contents.h"

#include <cstdint>

namespace lumetra::showwriter {

// A small valid show: one song "song-1" of `frames` frames in folder "song1",
// one stereo FOH stem "music" on ports 1-2 and the click on port 3 (IEM),
// every file 24-bit with the test signal.
[[nodiscard]] ShowSpec minimalShow(int64_t frames = 300);

// Three synthesised songs of 20 s at 48 kHz, 24-bit, the third starting 2 s
// before the second ends: drums, bass and keys to FOH, click and guide to IEM,
// and an LTC port. Identical on every call.
[[nodiscard]] ShowSpec demoShow();

} // namespace lumetra::showwriter

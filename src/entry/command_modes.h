#pragma once

#include <string>
#include <vector>

namespace lumetra {

// The one line --probe prints for the package at `path` (after loading and
// verifying it in full).
[[nodiscard]] std::string probeLine(const std::string& path);

// The --timecode lines for the package at `path` (after loading and
// verifying it in full): the show's timecode rate, then per song its first
// timecode and the last its LTC frames carry before the next song or the end.
[[nodiscard]] std::string timecodeLines(const std::string& path);

// The --devices lines, one per output device, each ending in a newline.
[[nodiscard]] std::string deviceLines();

} // namespace lumetra

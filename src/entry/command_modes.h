#pragma once

#include <string>
#include <vector>

namespace lumetra {

// What --probe prints for the package at `path` (after loading and
// verifying it in full): its one line for standard output, and a notice
// line for standard error for each float stem that peaks far above full scale.
struct ProbeOutput {
    std::string line;
    std::string notices;
};
[[nodiscard]] ProbeOutput probePackage(const std::string& path);

// The --timecode lines for the package at `path` (after loading and
// verifying it in full): the show's timecode rate, then per song its first
// timecode and the last its LTC frames carry before the next song or the end.
[[nodiscard]] std::string timecodeLines(const std::string& path);

// The --devices lines, one per output device, each ending in a newline.
[[nodiscard]] std::string deviceLines();

} // namespace lumetra

#pragma once

#include <string>
#include <vector>

namespace lumetra {

// The one line --probe prints for the package at `path` (after loading and
// verifying it in full).
[[nodiscard]] std::string probeLine(const std::string& path);

// The --devices lines, one per output device, each ending in a newline.
[[nodiscard]] std::string deviceLines();

} // namespace lumetra

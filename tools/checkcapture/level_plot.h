#pragma once

#include "tools/checkcapture/capture_comparison.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumetra::checkcapture {

// One recording placed on the show timeline.
struct PlacedRecording {
    const StereoFrames* frames = nullptr;
    int64_t showFrameOfFirst = 0;  // show frame of recording frame 0
};

// Draws the peak level of each recording, one band per recording, over the
// show frames centre ± halfWidth, with a red line at the centre, as a PNG.
// Returns false when the file cannot be written.
bool drawLevels(const std::vector<PlacedRecording>& recordings, int64_t centre, int64_t halfWidth,
                const std::filesystem::path& file);

} // namespace lumetra::checkcapture

#pragma once

#include "tools/checkcapture/capture_comparison.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::checkcapture {

// One recording placed on the show timeline.
struct PlacedRecording {
    const StereoFrames* frames = nullptr;
    int64_t showFrameOfFirst = 0;  // show frame of recording frame 0
    std::string name;              // as the band is labelled: "Output A (Lumetra Loopback A)"
};

// The stretch of the show a picture shows, and the cut marked in it.
struct LevelWindow {
    int64_t centre = 0;
    int64_t halfWidth = 0;
    int64_t rate = 48000;
    std::optional<int64_t> cut;  // show frame of the cut from A to B
};

// Draws the peak level of each recording in dB, one labelled band per
// recording, over the show frames centre ± halfWidth with show time in
// seconds below, and the cut as a labelled red line, as a PNG. Needs a
// QGuiApplication for its text. Returns false when the file cannot be
// written.
bool drawLevels(const std::vector<PlacedRecording>& recordings, const LevelWindow& window,
                const std::filesystem::path& file);

} // namespace lumetra::checkcapture

#pragma once

#include "package/sample_conversion.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumetra {

// Gain of a mono front-of-house stem in each lane of the stereo preview (−3 dB).
inline constexpr float monoPreviewGain = 0.70710677f;

// Where the channels of one clip go in a frame-interleaved output block.
struct ClipLayout {
    SampleEncoding encoding = SampleEncoding::int16;
    int channels = 1;                  // 1 or 2
    std::size_t blockAlign = 0;        // bytes per sample frame in the file
    std::array<int64_t, 2> lane{};     // output lane of each channel
    bool foh = false;                  // also feeds the stereo preview
    int64_t previewLane = 0;           // left preview lane; right is the next
    int64_t lanes = 0;                 // samples per output frame
};

// Converts `frames` sample frames stored at `bytes` and adds them into the
// block at `out` (the first frame's lane 0): each channel into its lane, and a
// front-of-house clip also into the preview, mono at monoPreviewGain in both
// lanes, stereo channel by channel. One pass; the kernel for the clip's
// encoding and shape is chosen once per call.
void mixClip(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* out);

} // namespace lumetra

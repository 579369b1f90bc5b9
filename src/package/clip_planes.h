#pragma once

#include "package/clip_mixer.h"
#include "package/sample_conversion.h"

#include <cstddef>
#include <cstdint>

namespace lumetra {

// The lane planes one clip adds into: its channels' lanes and, for a
// front-of-house clip, the two preview lanes. Distinct lanes, so the planes
// never overlap.
struct ClipPlanes {
    float* first;
    float* second;
    float* left;
    float* right;
};

[[nodiscard]] inline ClipPlanes clipPlanes(const ClipLayout& layout, float* planes, int64_t planeFrames) {
    float* const left = planes + layout.previewLane * planeFrames;
    return {planes + layout.lane[0] * planeFrames, planes + layout.lane[1] * planeFrames, left,
            left + planeFrames};
}

// Adds frames [k, frames) one at a time, `bytes` at frame k: the order and
// rounding every vector kernel matches lane for lane.
template <SampleEncoding Encoding, int Channels, bool Foh>
inline void addFramesOneByOne(const ClipPlanes& to, const std::uint8_t* bytes, std::size_t stride, int64_t k,
                              int64_t frames) {
    constexpr int width = bytesPerSample(Encoding);
    for (; k < frames; ++k, bytes += stride) {
        const float s0 = convertSample<Encoding>(bytes);
        to.first[k] += s0;
        if constexpr (Channels == 2) {
            const float s1 = convertSample<Encoding>(bytes + width);
            to.second[k] += s1;
            if constexpr (Foh) {
                to.left[k] += s0;
                to.right[k] += s1;
            }
        } else if constexpr (Foh) {
            // Its own statement, so the product is rounded before the sum and
            // never fused into one multiply-add.
            const float scaled = s0 * monoPreviewGain;
            to.left[k] += scaled;
            to.right[k] += scaled;
        }
    }
}

} // namespace lumetra

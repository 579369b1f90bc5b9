#pragma once

#include "package/clip_mixer.h"

#include <cstdint>

namespace lumetra {

// Whether the clip is 24-bit with nothing but its samples in each frame
// (3 bytes a mono frame, 6 a stereo one): the layout the AVX2 kernel reads.
[[nodiscard]] bool isPackedInt24(const ClipLayout& layout);

// Whether the processor and the system run AVX2 instructions.
[[nodiscard]] bool processorRunsAvx2();

// mixClip for a packed 24-bit clip, eight frames per step with AVX2: each
// step's 16-byte loads lie within its own frames, so no load reaches past the
// clip's last byte. Only where processorRunsAvx2.
void mixPackedInt24Avx2(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
                        int64_t planeFrames);

} // namespace lumetra

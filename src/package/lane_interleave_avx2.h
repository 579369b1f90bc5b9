#pragma once

#include <cstdint>

namespace lumetra {

// interleavePlanes eight lanes of eight frames per step with AVX2; only where
// processorRunsAvx2.
void interleavePlanesAvx2(const float* planes, int64_t planeFrames, int64_t lanes, int64_t frames, float* out);

} // namespace lumetra

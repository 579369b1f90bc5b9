#pragma once

#include "tools/showwriter/sample_format.h"

#include <cstdint>

namespace lumetra::showwriter {

// The integer a value in [-1, 1] becomes at `bits` bits: the value clamped to
// [-1, 1], scaled by 2^(bits-1) - 1 and rounded. NaN becomes 0.
[[nodiscard]] int64_t integerSample(double value, int bits);

// Stores one sample little-endian at `out` (bitsPerSample(format) / 8 bytes).
void encodeSample(double value, SampleFormat format, uint8_t* out);

} // namespace lumetra::showwriter

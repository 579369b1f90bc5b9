/*
 * Turns floating-point samples into the little-endian bytes of a chosen WAV sample format.
 */
#include "tools/showwriter/sample_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace lumetra::showwriter {

int64_t integerSample(double value, int bits) {
    // Must come first: clamp would pass NaN through to llround.
    if (std::isnan(value)) {
        return 0;
    }
    // At 16 bits this is 32767, so -1.0 becomes -32767 and the code -32768 is never produced.
    const double fullScale = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
    return std::llround(std::clamp(value, -1.0, 1.0) * fullScale);
}

void encodeSample(double value, SampleFormat format, uint8_t* out) {
    const int bytes = bitsPerSample(format) / 8;
    // Two's complement: the low bytes of the 64-bit value (or of the float's bits).
    const uint64_t word = format == SampleFormat::float32
                              ? std::bit_cast<uint32_t>(static_cast<float>(value))
                              : static_cast<uint64_t>(integerSample(value, bitsPerSample(format)));
    for (int i = 0; i < bytes; ++i) {
        // Shifting gives the same byte order on any machine.
        out[i] = static_cast<uint8_t>(word >> (8 * i));
    }
}

} // namespace lumetra::showwriter

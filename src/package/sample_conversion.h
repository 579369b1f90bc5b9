#pragma once

#include "package/wav_parse_result.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace lumetra {

// How the samples of a stem are stored: the four encodings a show accepts.
enum class SampleEncoding { int16, int24, int32, float32 };

// The encoding a header's "fmt " chunk describes, or absent for anything
// else (8-bit, 64-bit float, compressed formats). An extensible chunk counts
// as integer PCM or IEEE float when its sub-format says so and every bit of
// the container carries signal; any other sub-format is absent.
[[nodiscard]] std::optional<SampleEncoding> sampleEncoding(const WAVParseResult& header);

// Bytes one sample of the encoding occupies.
[[nodiscard]] constexpr int bytesPerSample(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::int16: return 2;
    case SampleEncoding::int24: return 3;
    case SampleEncoding::int32:
    case SampleEncoding::float32: return 4;
    }
    return 0;
}

// Float samples larger than this in magnitude are limited to it, so a stem
// with wild values cannot blow up the mix.
inline constexpr float floatSampleLimit = 8.0f;

// Bytes past the end of the last sample that convertSample may load: a
// 24-bit sample is loaded as one 32-bit word and the extra byte shifted out.
inline constexpr int sampleLoadSlack = 1;

// One little-endian integer sample moved to the top of a 32-bit word, so that
// every integer encoding shares one scale (2^-31). A 24-bit sample needs
// sampleLoadSlack readable bytes after it.
template <SampleEncoding Encoding>
[[nodiscard]] inline std::int32_t sampleWord(const std::uint8_t* bytes) {
    static_assert(std::endian::native == std::endian::little,
                  "samples are loaded as little-endian words");
    static_assert(Encoding != SampleEncoding::float32, "float samples are not scaled integers");
    std::uint32_t word;
    if constexpr (Encoding == SampleEncoding::int16) {
        std::uint16_t half;
        std::memcpy(&half, bytes, sizeof half);
        word = std::uint32_t{half} << 16;
    } else if constexpr (Encoding == SampleEncoding::int24) {
        // The fourth byte loaded belongs to the next sample; the shift drops it.
        std::memcpy(&word, bytes, sizeof word);
        word <<= 8;
    } else {
        std::memcpy(&word, bytes, sizeof word);
    }
    return std::bit_cast<std::int32_t>(word);
}

// What a sample word is multiplied by to become a float in [-1, 1).
inline constexpr float sampleWordScale = 0x1p-31f;

// Converts one little-endian sample. Integers are moved to the top of a
// 32-bit word and scaled by 2^-31, which is exact for 16 and 24 bits and
// rounds to the nearest float for 32 bits. Float samples keep their value,
// become 0 when NaN or infinite and are limited to ±8.
// Inline and specialised at compile time: the mixer calls it once per sample.
// A 24-bit sample needs sampleLoadSlack readable bytes after it.
template <SampleEncoding Encoding>
[[nodiscard]] inline float convertSample(const std::uint8_t* bytes) {
    if constexpr (Encoding == SampleEncoding::float32) {
        std::uint32_t bits;
        std::memcpy(&bits, bytes, sizeof bits);
        if ((bits & 0x7F80'0000u) == 0x7F80'0000u) {
            return 0.0f;
        }
        const float value = std::bit_cast<float>(bits);
        return value > floatSampleLimit    ? floatSampleLimit
               : value < -floatSampleLimit ? -floatSampleLimit
                                           : value;
    } else {
        return static_cast<float>(sampleWord<Encoding>(bytes)) * sampleWordScale;
    }
}

} // namespace lumetra

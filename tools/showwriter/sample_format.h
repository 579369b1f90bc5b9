#pragma once

namespace lumetra::showwriter {

// How one sample is stored in a WAV file's data chunk.
enum class SampleFormat { int16, int24, int32, float32 };

[[nodiscard]] int bitsPerSample(SampleFormat format);

// 3 for IEEE float, 1 for integer PCM: the "fmt " chunk's audio format.
[[nodiscard]] int audioFormatCode(SampleFormat format);

} // namespace lumetra::showwriter

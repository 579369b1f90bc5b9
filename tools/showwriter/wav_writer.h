#pragma once

#include "tools/showwriter/sample_format.h"
#include "tools/showwriter/signal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::showwriter {

// Everything that decides the bytes of one WAV/BWF file.
struct WavSpec {
    int channels = 1;
    int64_t sampleRate = 48000;
    SampleFormat format = SampleFormat::int24;
    int64_t frames = 0;
    // When set, a 602-byte "bext" body carrying this TimeReference comes before "data".
    std::optional<uint64_t> bextTimeReference{};
    // Identifiers of small chunks written before "data", in order (e.g. "LIST", "JUNK").
    std::vector<std::string> extraChunks{};
    // Null: testSignal.
    Signal signal{};
};

// The whole file: RIFF/WAVE, "fmt " (16-byte body), the optional "bext", the
// extra chunks, then "data" with the frames interleaved by channel.
[[nodiscard]] std::vector<uint8_t> wavBytes(const WavSpec& wav);

// Writes wavBytes(wav) to `path`, creating its parent folders.
void writeWav(const std::filesystem::path& path, const WavSpec& wav);

} // namespace lumetra::showwriter

#pragma once

#include "package/wav_parse_error.h"
#include "package/wav_parse_result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumetra::WAVChunkReader {

// Walks the RIFF chunks in `data`, the leading bytes of a WAV file, without
// reading any audio. `totalByteCount` is the size of the whole file; absent,
// `data` is the whole file. Throws WAVParseError (tooShort, notRIFF, notWAVE);
// a cut-off file is reported through the result's truncated / walkIncomplete.
[[nodiscard]] WAVParseResult parse(std::span<const std::uint8_t> data,
                                   std::optional<std::uint64_t> totalByteCount);

// The 4 bytes at `offset` decoded as UTF-8, invalid bytes replaced by U+FFFD;
// empty when the 4 bytes are not all inside `data`.
[[nodiscard]] std::string readASCII(std::span<const std::uint8_t> data, std::int64_t offset);

// The little-endian unsigned 32-bit integer at `offset`; 0 when the 4 bytes
// are not all inside `data`.
[[nodiscard]] std::uint32_t readUInt32LE(std::span<const std::uint8_t> data, std::int64_t offset);

} // namespace lumetra::WAVChunkReader

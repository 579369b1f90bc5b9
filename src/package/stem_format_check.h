#pragma once

#include "package/wav_parse_result.h"

#include <cstddef>
#include <cstdint>

namespace lumetra {

// The stem header describes audio the player can read at the show's rate,
// with one channel per patched port and exactly the song's length.
[[nodiscard]] bool stemMatchesShow(const WAVParseResult& header, int64_t songFrames, int64_t sampleRate,
                                   std::size_t portCount);

// The data chunk holds exactly the song's frames in the block size of the
// last "fmt " chunk: what the reader takes from it, and no more. Needs a
// header that stemMatchesShow accepted.
[[nodiscard]] bool stemDataFitsSong(const WAVParseResult& header, int64_t songFrames);

// The stem has no second "fmt " or "data" chunk: with two of either,
// readers disagree about which describes the audio (a format placed after
// the data, a second data chunk), so the bytes that were heard when the
// package was checked are not those that would play.
[[nodiscard]] bool stemHasNoSecondFormatOrData(const WAVParseResult& header);

} // namespace lumetra

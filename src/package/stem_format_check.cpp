#include "package/stem_format_check.h"

#include "package/sample_conversion.h"

#include <cstdint>

namespace lumetra {

bool stemMatchesShow(const WAVParseResult& header, int64_t songFrames, int64_t sampleRate, std::size_t portCount) {
    if (!header.format || !header.dataOffset || *header.dataOffset == 0 || header.truncated ||
        !header.sampleCount || int64_t(*header.sampleCount) != songFrames) {
        return false;
    }
    const WAVFormat& format = *header.format;
    // Widened first: two 16-bit fields from the file multiply past an int.
    return int64_t(format.sampleRate) == sampleRate && format.channels == portCount &&
           format.blockAlign == std::uint32_t{format.channels} * format.bitsPerSample / 8 &&
           sampleEncoding(header).has_value();
}

bool stemDataFitsSong(const WAVParseResult& header, int64_t songFrames) {
    // A "fmt " chunk placed after "data" could otherwise change the block
    // size after the sample count was taken, and the reader would run past
    // the audio into whatever follows it.
    return songFrames >= 0 && header.dataSize == uint64_t(songFrames) * header.format->blockAlign;
}

bool stemHasNoSecondFormatOrData(const WAVParseResult& header) {
    return header.formatChunkCount <= 1 && header.dataChunkCount <= 1;
}

} // namespace lumetra

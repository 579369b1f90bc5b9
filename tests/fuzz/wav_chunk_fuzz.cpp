// Feeds arbitrary leading windows to the WAV chunk walk. The first input byte
// chooses whether the whole file size is given and how far beyond the window
// the file continues; the rest is the window.

#include "package/sample_conversion.h"
#include "package/stem_format_check.h"
#include "package/wav_chunk_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace {

using lumetra::WAVParseError;
using lumetra::WAVParseResult;

void check(bool invariant) {
    if (!invariant) {
        __builtin_trap();
    }
}

// How much of the file lies beyond the window, from small to huge: the walk
// must never wrap around when a chunk claims nearly 4 GiB.
constexpr std::uint64_t beyondWindow[] = {0,   1,    2,     7,          8,           9,
                                          600, 4096, 65537, 0xFFFFFFFF, 0x100000008, 1ULL << 62};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = bytes[0];
    const std::span<const std::uint8_t> window(bytes + 1, size - 1);
    const std::uint64_t windowSize = window.size();
    std::optional<std::uint64_t> total;
    if (mode & 1) {
        total = windowSize + beyondWindow[(mode >> 1) % std::size(beyondWindow)];
    }

    WAVParseResult result;
    try {
        result = lumetra::WAVChunkReader::parse(window, total);
    } catch (const WAVParseError& error) {
        // The walk reports truncation through flags, never as an error.
        check(error.kind() != WAVParseError::Kind::truncatedChunk);
        check((error.kind() == WAVParseError::Kind::tooShort) == (windowSize < 12));
        return 0;
    }

    const std::uint64_t totalSize = total.value_or(windowSize);
    check(windowSize >= 12);
    check(result.formType == "WAVE");
    check(!(result.truncated && result.walkIncomplete));
    // Only a file that continues beyond the window can leave the walk unfinished.
    check(!result.walkIncomplete || totalSize > windowSize);
    // A sample count exists exactly when the data is a whole number of blocks.
    check(result.dataIsAligned == result.sampleCount.has_value());
    if (result.sampleCount) {
        check(result.dataOffset.has_value());
        check(*result.sampleCount <= result.dataSize);
    }
    if (result.dataOffset) {
        // The data chunk's header lies inside the window and its body inside the file.
        check(*result.dataOffset >= 20 && *result.dataOffset <= windowSize);
        check(*result.dataOffset + result.dataSize <= totalSize);
    } else {
        check(result.dataSize == 0);
    }
    // Every chunk met took at least a whole 8-byte header of the window.
    check(result.otherChunkIDs.size() + result.formatChunkCount + result.dataChunkCount <= (windowSize - 12) / 8);
    // A data offset comes from a data chunk met, a format from a fmt chunk.
    check(result.dataOffset.has_value() == (result.dataChunkCount > 0));
    check(!result.format || result.formatChunkCount > 0);
    // The walk says where it would go on exactly when the window ended first.
    check(result.nextChunkOffset.has_value() == result.walkIncomplete);
    if (result.nextChunkOffset) {
        check(*result.nextChunkOffset + 8 > windowSize && *result.nextChunkOffset <= totalSize + 1);
    }
    for (const auto& id : result.otherChunkIDs) {
        check(!id.empty() && id.size() <= 12); // 4 bytes, each at most one U+FFFD
        check(id != "fmt " && id != "data" && id != "bext");
    }

    // The extension belongs to the last "fmt " chunk, and only to an
    // extensible one.
    if (result.formatExtension) {
        check(result.format.has_value() && result.format->audioFormat == 0xFFFE);
    }

    // A header loading accepts lets the reader take exactly the data chunk:
    // frames × block size bytes from the data offset, all inside the file,
    // in an encoding it knows, a whole number of samples per block.
    if (result.format && result.sampleCount) {
        const auto frames = static_cast<std::int64_t>(*result.sampleCount);
        const std::size_t channels = result.format->channels;
        if (lumetra::stemMatchesShow(result, frames, result.format->sampleRate, channels) &&
            lumetra::stemHasNoSecondFormatOrData(result) && lumetra::stemDataFitsSong(result, frames)) {
            check(result.formatChunkCount == 1 && result.dataChunkCount == 1);
            const auto encoding = lumetra::sampleEncoding(result);
            check(encoding.has_value());
            check(channels * std::size_t(lumetra::bytesPerSample(*encoding)) == result.format->blockAlign);
            const std::uint64_t span = std::uint64_t(frames) * result.format->blockAlign;
            check(span == result.dataSize);
            check(*result.dataOffset + span <= totalSize);
        }
    }

    // A size equal to the window is the same as no size at all.
    if (totalSize == windowSize) {
        check(lumetra::WAVChunkReader::parse(window, std::nullopt) == result);
        check(lumetra::WAVChunkReader::parse(window, windowSize) == result);
    }
    return 0;
}

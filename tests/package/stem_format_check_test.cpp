// Whether a stem's header fits the song it belongs to.
#include "package/stem_format_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace lumetra {
namespace {

constexpr int64_t songFrames = 48000;

// A 24-bit stereo stem of the song at 48 kHz, as loading accepts it.
WAVParseResult fittingHeader() {
    WAVParseResult header;
    header.format = WAVFormat{.audioFormat = 1, .channels = 2, .sampleRate = 48000, .byteRate = 288000,
                              .blockAlign = 6, .bitsPerSample = 24};
    header.dataSize = uint64_t(songFrames) * 6;
    header.sampleCount = songFrames;
    header.dataIsAligned = true;
    header.formType = "WAVE";
    header.dataOffset = 44;
    return header;
}

TEST(StemMatchesShow, OnlyAHeaderOfTheSongsLengthRateChannelsAndBlockSizeMatches) {
    struct Case {
        const char* name;
        std::function<void(WAVParseResult&)> change;
        bool matches;
    };
    const Case cases[] = {
        {"as written", [](WAVParseResult&) {}, true},
        {"one frame short", [](WAVParseResult& h) { h.sampleCount = songFrames - 1; }, false},
        {"another rate", [](WAVParseResult& h) { h.format->sampleRate = 44100; }, false},
        {"a block size that is not channels x bits", [](WAVParseResult& h) { h.format->blockAlign = 8; }, false},
        // The product of the two 16-bit fields does not fit an int.
        {"channels and bits at their largest",
         [](WAVParseResult& h) {
             h.format->channels = 0xFFFF;
             h.format->bitsPerSample = 0xFFFF;
         },
         false},
        {"cut off", [](WAVParseResult& h) { h.truncated = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WAVParseResult header = fittingHeader();
        c.change(header);
        // As many ports as the header has channels, so the block size is what decides.
        EXPECT_EQ(stemMatchesShow(header, songFrames, 48000, header.format->channels), c.matches);
    }
}

} // namespace
} // namespace lumetra

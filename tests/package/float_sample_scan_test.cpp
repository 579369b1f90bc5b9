#include "package/float_sample_scan.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using lumetra::testing::littleEndian;

std::string chunk(const std::string& id, const std::string& body) {
    return id + littleEndian(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// A mono stem of `samples` as stored: "fmt " with format tag `tag` and
// `bits`, a 2-byte chunk so the samples do not start on a 4-byte boundary,
// then the data, then a chunk after it whose bytes look like a NaN.
std::vector<std::uint8_t> stem(int tag, int bits, const std::vector<std::uint32_t>& samples) {
    const int bytes = bits / 8;
    const std::string format = littleEndian(uint64_t(tag), 2) + littleEndian(1, 2) + littleEndian(48000, 4) +
                               littleEndian(uint64_t(48000 * bytes), 4) + littleEndian(uint64_t(bytes), 2) +
                               littleEndian(uint64_t(bits), 2);
    std::string data;
    for (const std::uint32_t sample : samples) {
        data += littleEndian(sample, bytes);
    }
    const std::string body = "WAVE" + chunk("fmt ", format) + chunk("JUNK", "ab") + chunk("data", data) +
                             chunk("LIST", std::string("\xff\xff\xff\xff", 4));
    const std::string file = "RIFF" + littleEndian(body.size(), 4) + body;
    return {file.begin(), file.end()};
}

std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// Feeds the file in blocks of the given sizes, the last one repeated.
FloatSampleScan scanned(const std::vector<std::uint8_t>& file, const std::vector<std::size_t>& blocks) {
    FloatSampleScan scan(file.size());
    std::size_t at = 0;
    for (std::size_t i = 0; at < file.size(); ++i) {
        const std::size_t size = std::min(blocks[std::min(i, blocks.size() - 1)], file.size() - at);
        scan.see(std::int64_t(at), std::span<const std::uint8_t>(file.data() + at, size));
        at += size;
    }
    return scan;
}

TEST(FloatSampleScan, FindsThePeakAndEverySampleThatIsNotANumberWhereverTheBlocksEnd) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int tag;
        int bits;
        std::vector<std::uint32_t> samples;
        bool nonFinite;
        std::optional<float> peak;
    };
    const std::vector<std::uint32_t> quiet{bitsOf(0.25f), bitsOf(-0.5f), bitsOf(0.125f)};
    const Case cases[] = {
        {"within full scale", 3, 32, quiet, false, 0.5f},
        {"far over full scale, negative", 3, 32, {bitsOf(0.5f), bitsOf(-4.0f), bitsOf(1.0f)}, false, 4.0f},
        {"largest finite float", 3, 32, {bitsOf(std::numeric_limits<float>::max())}, false,
         std::numeric_limits<float>::max()},
        {"a NaN", 3, 32, {bitsOf(0.5f), 0x7FC0'0000, bitsOf(0.1f)}, true, std::nullopt},
        {"a NaN with its sign bit", 3, 32, {0xFFC0'0001}, true, std::nullopt},
        {"plus infinity", 3, 32, {bitsOf(inf)}, true, std::nullopt},
        {"minus infinity", 3, 32, {bitsOf(0.0f), bitsOf(-inf)}, true, std::nullopt},
        {"32-bit integers are never looked at", 1, 32, {0x7FC0'0000, 0xFFFF'FFFF}, false, std::nullopt},
        {"16-bit integers are never looked at", 1, 16, {0xFFFF}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = stem(c.tag, c.bits, c.samples);
        for (const auto& blocks : std::vector<std::vector<std::size_t>>{{file.size()}, {1}, {3}, {7, 2}, {59, 1, 5}}) {
            SCOPED_TRACE("first block of " + std::to_string(blocks[0]) + " bytes");
            // The header must lie in the first block, as in a checksum's 1 MiB blocks.
            std::vector<std::size_t> sizes = blocks;
            sizes[0] = std::max<std::size_t>(sizes[0], 62);
            const FloatSampleScan scan = scanned(file, sizes);
            EXPECT_EQ(scan.foundNonFinite(), c.nonFinite);
            EXPECT_EQ(scan.peak(), c.peak);
        }
    }
}

TEST(FloatSampleScan, AFileThatIsNotAWAVIsLeftAlone) {
    const std::string midi = "MThd\x00\x00\x00\x06\xff\xff\xff\xff";
    const std::vector<std::uint8_t> bytes(midi.begin(), midi.end());
    FloatSampleScan scan(bytes.size());
    scan.see(0, bytes);
    EXPECT_FALSE(scan.foundNonFinite());
    EXPECT_EQ(scan.peak(), std::nullopt);
}

} // namespace
} // namespace lumetra

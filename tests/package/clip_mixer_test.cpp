// Mixing one clip into lane planes: every instruction set this processor runs
// must give each lane exactly the sums of one sample converted at a time.
#include "package/clip_mixer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra {
namespace {

// Bytes that end exactly at an unreadable page: a kernel that loads one
// byte past what it may is stopped by the processor, not just by a sanitizer.
class BytesBeforeGuardPage {
public:
    explicit BytesBeforeGuardPage(std::size_t size) {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        pages_ = (size + page - 1) / page + 1;
        mapping_ = ::mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED) {
            throw std::runtime_error("cannot map test memory");
        }
        std::uint8_t* const guard = static_cast<std::uint8_t*>(mapping_) + (pages_ - 1) * page;
        if (::mprotect(guard, page, PROT_NONE) != 0) {
            throw std::runtime_error("cannot protect the guard page");
        }
        bytes_ = guard - size;
    }
    ~BytesBeforeGuardPage() { ::munmap(mapping_, pages_ * std::size_t(::sysconf(_SC_PAGESIZE))); }
    BytesBeforeGuardPage(const BytesBeforeGuardPage&) = delete;
    BytesBeforeGuardPage& operator=(const BytesBeforeGuardPage&) = delete;

    [[nodiscard]] std::uint8_t* data() const { return bytes_; }

private:
    void* mapping_ = nullptr;
    std::size_t pages_ = 0;
    std::uint8_t* bytes_ = nullptr;
};

// Stored samples: the extremes and neighbours of each encoding first, then
// varied bit patterns, so that a byte taken from the wrong place shows.
std::vector<uint32_t> edgeValues(SampleEncoding encoding) {
    switch (encoding) {
    case SampleEncoding::int16: return {0x8000, 0x7FFF, 0xFFFF, 0x0001, 0x0000, 0x0102, 0xFEDC};
    case SampleEncoding::int24:
        return {0x800000, 0x7FFFFF, 0xFFFFFF, 0x000001, 0x000000, 0x800001, 0x010203, 0xABCDEF};
    case SampleEncoding::int32:
        return {0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000001, 0x01000001, 0x00000000, 0x89ABCDEF};
    case SampleEncoding::float32:
        return {std::bit_cast<uint32_t>(-0.0f), std::bit_cast<uint32_t>(8.0f), std::bit_cast<uint32_t>(-12.5f),
                std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity()),
                std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()),
                std::bit_cast<uint32_t>(1e-40f), std::bit_cast<uint32_t>(0.3f)};
    }
    return {};
}

// `frames` frames of the layout, each sample stored little-endian at the
// start of its slot, any padding of a frame filled with 0xA5.
std::vector<std::uint8_t> storedFrames(const ClipLayout& layout, int64_t frames) {
    const int width = bytesPerSample(layout.encoding);
    const auto edges = edgeValues(layout.encoding);
    std::vector<std::uint8_t> bytes(std::size_t(frames) * layout.blockAlign, 0xA5);
    uint32_t noise = 12345;
    std::size_t sample = 0;
    for (int64_t k = 0; k < frames; ++k) {
        for (int c = 0; c < layout.channels; ++c, ++sample) {
            noise = noise * 1664525u + 1013904223u;
            const uint32_t value = sample < 3 * edges.size() ? edges[sample % edges.size()] : noise;
            std::uint8_t* const at = bytes.data() + std::size_t(k) * layout.blockAlign + std::size_t(c * width);
            for (int b = 0; b < width; ++b) {
                at[b] = std::uint8_t(value >> (8 * b));
            }
        }
    }
    return bytes;
}

float convertOne(SampleEncoding encoding, const std::uint8_t* bytes) {
    switch (encoding) {
    case SampleEncoding::int16: return convertSample<SampleEncoding::int16>(bytes);
    case SampleEncoding::int24: return convertSample<SampleEncoding::int24>(bytes);
    case SampleEncoding::int32: return convertSample<SampleEncoding::int32>(bytes);
    case SampleEncoding::float32: return convertSample<SampleEncoding::float32>(bytes);
    }
    return 0.0f;
}

// Planes that already hold sums of earlier clips, with magnitudes from tiny
// to large, so the rounding of every addition matters.
std::vector<float> earlierSums(std::size_t size) {
    std::vector<float> planes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const float scales[] = {1.0f, 3.0e-8f, 1.0e6f, -2.5f};
        planes[i] = scales[i % 4] * (float(i % 97) / 97.0f - 0.5f);
    }
    return planes;
}

std::string instructionsName(MixInstructions instructions) {
    return instructions == MixInstructions::avx2 ? "avx2" : "baseline";
}

TEST(MixClip, EveryInstructionSetAddsExactlyTheSamplesConvertedOneAtATime) {
    struct Shape {
        const char* name;
        ClipLayout layout;
    };
    // Five lanes of output and the preview in lanes 5 and 6.
    const Shape shapes[] = {
        {"int24 stereo", {SampleEncoding::int24, 2, 6, {1, 3}, false, 5}},
        {"int24 stereo front of house", {SampleEncoding::int24, 2, 6, {4, 0}, true, 5}},
        {"int24 mono", {SampleEncoding::int24, 1, 3, {2, 0}, false, 5}},
        {"int24 mono front of house", {SampleEncoding::int24, 1, 3, {0, 0}, true, 5}},
        {"int24 stereo in 8-byte frames", {SampleEncoding::int24, 2, 8, {1, 2}, true, 5}},
        {"int24 mono in 4-byte frames", {SampleEncoding::int24, 1, 4, {3, 0}, true, 5}},
        {"int16 stereo front of house", {SampleEncoding::int16, 2, 4, {0, 1}, true, 5}},
        {"int16 mono", {SampleEncoding::int16, 1, 2, {4, 0}, false, 5}},
        {"int32 stereo", {SampleEncoding::int32, 2, 8, {2, 3}, false, 5}},
        {"float32 mono front of house", {SampleEncoding::float32, 1, 4, {1, 0}, true, 5}},
        {"float32 stereo", {SampleEncoding::float32, 2, 8, {0, 4}, true, 5}},
    };
    // Lengths around the vector widths (4 and 8 frames) and the tails after
    // them, and a full stretch of mixing.
    const int64_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 64, 67};
    constexpr int64_t lanes = 7;
    constexpr int64_t planeFrames = 80;
    constexpr int64_t startFrame = 3;  // the clip starts inside the stretch

    for (const MixInstructions instructions : {MixInstructions::baseline, MixInstructions::avx2}) {
        if (!processorRuns(instructions)) {
            continue;
        }
        for (const Shape& shape : shapes) {
            for (const int64_t frames : lengths) {
                SCOPED_TRACE(instructionsName(instructions) + ", " + shape.name + ", " +
                             std::to_string(frames) + " frames");
                const ClipLayout& layout = shape.layout;
                const auto stored = storedFrames(layout, frames);
                // Only the slack a sample load may use lies before the guard.
                BytesBeforeGuardPage memory(stored.size() + sampleLoadSlack);
                std::memcpy(memory.data(), stored.data(), stored.size());
                std::memset(memory.data() + stored.size(), 0x5A, sampleLoadSlack);

                std::vector<float> expected = earlierSums(std::size_t(lanes * planeFrames));
                std::vector<float> planes = expected;
                const int width = bytesPerSample(layout.encoding);
                for (int64_t k = 0; k < frames; ++k) {
                    const std::uint8_t* const frame = memory.data() + std::size_t(k) * layout.blockAlign;
                    for (int c = 0; c < layout.channels; ++c) {
                        const float sample = convertOne(layout.encoding, frame + c * width);
                        const int64_t at = startFrame + k;
                        expected[std::size_t(layout.lane[c] * planeFrames + at)] += sample;
                        if (layout.foh) {
                            const float preview = layout.channels == 1 ? sample * monoPreviewGain : sample;
                            if (layout.channels == 1 || c == 0) {
                                expected[std::size_t(layout.previewLane * planeFrames + at)] += preview;
                            }
                            if (layout.channels == 1 || c == 1) {
                                expected[std::size_t((layout.previewLane + 1) * planeFrames + at)] += preview;
                            }
                        }
                    }
                }

                mixClipWith(instructions, layout, memory.data(), frames, planes.data() + startFrame,
                            planeFrames);

                for (std::size_t i = 0; i < planes.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(planes[i]), std::bit_cast<uint32_t>(expected[i]))
                        << "lane " << i / planeFrames << " frame " << int64_t(i % planeFrames) - startFrame
                        << ": " << planes[i] << " instead of " << expected[i];
                }
            }
        }
    }
}

TEST(InterleavePlanes, EveryInstructionSetPutsEachLaneOfEachFrameInItsPlace) {
    // Lane counts around the vector widths (4 and 8 lanes), frame counts
    // around them and with a tail.
    const int64_t laneCounts[] = {1, 3, 4, 7, 8, 9, 16, 66};
    const int64_t frameCounts[] = {1, 3, 4, 7, 8, 9, 15, 17, 64};
    constexpr int64_t planeFrames = 72;
    for (const MixInstructions instructions : {MixInstructions::baseline, MixInstructions::avx2}) {
        if (!processorRuns(instructions)) {
            continue;
        }
        for (const int64_t lanes : laneCounts) {
            for (const int64_t frames : frameCounts) {
                SCOPED_TRACE(instructionsName(instructions) + ", " + std::to_string(lanes) + " lanes, " +
                             std::to_string(frames) + " frames");
                std::vector<float> planes(std::size_t(lanes * planeFrames));
                for (std::size_t i = 0; i < planes.size(); ++i) {
                    planes[i] = float(i) + 0.25f;
                }
                // One frame more than is copied: it must stay as it was.
                const float untouched = -1.0f;
                std::vector<float> out(std::size_t((frames + 1) * lanes), untouched);
                interleavePlanesWith(instructions, planes.data(), planeFrames, lanes, frames, out.data());
                for (int64_t k = 0; k <= frames; ++k) {
                    for (int64_t j = 0; j < lanes; ++j) {
                        const float expected = k < frames ? planes[std::size_t(j * planeFrames + k)] : untouched;
                        ASSERT_EQ(out[std::size_t(k * lanes + j)], expected) << "frame " << k << " lane " << j;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace lumetra

#pragma once

#include "package/sample_conversion.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumetra {

// Gain of a mono front-of-house stem in each lane of the stereo preview (−3 dB).
inline constexpr float monoPreviewGain = 0.70710677f;

// Where the channels of one clip go among the lanes of the output.
struct ClipLayout {
    SampleEncoding encoding = SampleEncoding::int16;
    int channels = 1;                  // 1 or 2
    std::size_t blockAlign = 0;        // bytes per sample frame in the file
    std::array<int64_t, 2> lane{};     // output lane of each channel
    bool foh = false;                  // also feeds the stereo preview
    int64_t previewLane = 0;           // left preview lane; right is the next
};

// Lane planes: a short stretch of output held one lane after another, frame
// k of lane j at planes[j × planeFrames + k], so that a clip adds its samples
// into contiguous runs, several frames per instruction.

// Converts `frames` sample frames stored at `bytes` and adds them into lane
// planes at `planes` (the first frame's position in lane 0): each channel
// into its lane, and a front-of-house clip also into the preview, mono at
// monoPreviewGain in both lanes, stereo channel by channel. One pass; the
// kernel for the clip's encoding and shape is chosen once per call.
void mixClip(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
             int64_t planeFrames);

// Asks the processor to bring the `count` bytes at `bytes` into its cache
// ahead of their use; never faults, so bytes at the edge of a buffer are fine.
void prefetchBytes(const std::uint8_t* bytes, std::size_t count);

// The instructions mixClip and interleavePlanes work with. The baseline
// (SSE2 on x86-64) always runs; where the processor has AVX2, packed 24-bit
// clips are converted and planes copied eight frames at a time. Every choice
// gives the same floats, bit for bit.
enum class MixInstructions { baseline, avx2 };

// Whether this processor runs the instructions.
[[nodiscard]] bool processorRuns(MixInstructions instructions);
// The fastest instructions this processor runs: what mixClip and
// interleavePlanes use.
[[nodiscard]] MixInstructions fastestMixInstructions();

// mixClip with the given instructions, which the processor must run.
void mixClipWith(MixInstructions instructions, const ClipLayout& layout, const std::uint8_t* bytes,
                 int64_t frames, float* planes, int64_t planeFrames);

// Copies `frames` frames of `lanes` lane planes into the frame-interleaved
// block at `out`: frame k's lane j at out[k × lanes + j].
void interleavePlanes(const float* planes, int64_t planeFrames, int64_t lanes, int64_t frames, float* out);
// interleavePlanes with the given instructions, which the processor must run.
void interleavePlanesWith(MixInstructions instructions, const float* planes, int64_t planeFrames, int64_t lanes,
                          int64_t frames, float* out);

} // namespace lumetra

#pragma once

#include "package/show_manifest.h"
#include "package/show_timecode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumetra {

// The show's SMPTE linear timecode as audio: 80-bit frames, biphase-mark
// coded, the sync word at the end of each frame, non-drop-frame, user bits
// 0, the polarity-correction bit set so that every frame starts at the
// same polarity (high, its first transition falling), placed on the show
// timeline as ShowTimecode says. Its samples are a function of the show
// frame and the manifest alone: a frame's samples depend only on its
// timecode, its length and where its song's span ends, so any span of the
// show can be generated on its own and comes out the same, bit for bit.
//
// Each transition is a raised cosine from one level to the other, centred
// on its half-cell boundary (frame start + j × length ÷ 160, a fraction of a
// sample in general), that takes riseSeconds from 10 % to 90 %, so the
// signal does not ring on long lines. The peak is the level given. A frame
// begins halfway through its first (falling) transition, whose first half
// ends the previous frame; so the show's first frame leaves silence with
// the second half of a transition. Two places differ from a plain stream, each so
// that a receiver decodes every whole frame:
// - a frame cut short by the next song's start keeps only the transitions
//   that end before the next frame's first one begins, and ends high, so
//   the next song's first frame starts with a whole transition of its own;
// - the show's last frame ends with one closing transition inside it,
//   which completes its last bit (nothing plays after the show).
class TimecodeSignal {
public:
    // 10 %–90 % rise and fall time of every transition (SMPTE 12M asks for
    // 40 ± 10 µs; libltc's encoder defaults to the same 40 µs).
    static constexpr double riseSeconds = 40e-6;

    // The manifest must give a timecode rate ShowTimecode accepts; `peak` is
    // the linear level of the signal's highest and lowest samples.
    TimecodeSignal(const ShowManifest& manifest, double peak);

    // Writes the signal of show frames from … from + count − 1 into lane
    // `lane` of every frame of `block` (frame-interleaved, `stride` floats
    // per frame) for every lane in `lanes`; 0 where there is no timecode.
    // Allocates nothing.
    void render(int64_t from, int64_t count, float* block, int64_t stride, std::span<const int64_t> lanes);

    [[nodiscard]] const ShowTimecode& timecode() const { return timecode_; }
    [[nodiscard]] double peak() const { return peak_; }

    // The 80 bits of a frame carrying `timecode`, bit 0 first, as libltc
    // lays them out for the show's rate (BCD time, user bits 0, the sync
    // word, the polarity-correction bit).
    [[nodiscard]] std::array<bool, 80> frameBits(const Timecode& timecode) const;

private:
    // Renders `frame` into frameSamples_ unless it is there already: every
    // frame is rendered once while spans are generated in order.
    void prepare(const ShowTimecode::Frame& frame);

    // The value of a falling transition `fromCentre` samples after its centre.
    [[nodiscard]] float fallingSample(double fromCentre) const;

    // A transition of a whole frame: where its samples begin in the frame
    // and their values when it falls (negated when it rises).
    struct Edge {
        int64_t begin = 0;
        int count = 0;
        std::array<float, 16> falling{};
    };
    struct EdgeTable {
        int64_t length = 0;
        std::array<Edge, 160> edges{};
    };

    ShowTimecode timecode_;
    double peak_ = 0;
    double riseSamples_ = 0;  // the raised cosine's whole duration in samples
    int64_t lastSong_ = 0;
    // The frame whose samples frameSamples_ holds.
    std::optional<ShowTimecode::Frame> prepared_;
    std::vector<float> frameSamples_;
    // For the shorter and the longer whole frame (the same at most rates).
    std::array<EdgeTable, 2> edgeTables_{};
};

} // namespace lumetra

#include "package/clip_mixer.h"

namespace lumetra {

namespace {

template <SampleEncoding Encoding, int Channels, bool Foh>
void mixFrames(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* out) {
    constexpr int width = bytesPerSample(Encoding);
    const std::size_t stride = layout.blockAlign;
    const int64_t lanes = layout.lanes;
    const int64_t first = layout.lane[0];
    const int64_t second = layout.lane[1];
    const int64_t left = layout.previewLane;
    for (int64_t w = 0; w < frames; ++w, bytes += stride, out += lanes) {
        const float s0 = convertSample<Encoding>(bytes);
        out[first] += s0;
        if constexpr (Channels == 2) {
            const float s1 = convertSample<Encoding>(bytes + width);
            out[second] += s1;
            if constexpr (Foh) {
                out[left] += s0;
                out[left + 1] += s1;
            }
        } else if constexpr (Foh) {
            // Its own statement, so the product is rounded before the sum and
            // never fused into one multiply-add.
            const float scaled = s0 * monoPreviewGain;
            out[left] += scaled;
            out[left + 1] += scaled;
        }
    }
}

template <SampleEncoding Encoding>
void mixEncoded(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* out) {
    if (layout.channels == 2) {
        layout.foh ? mixFrames<Encoding, 2, true>(layout, bytes, frames, out)
                   : mixFrames<Encoding, 2, false>(layout, bytes, frames, out);
    } else {
        layout.foh ? mixFrames<Encoding, 1, true>(layout, bytes, frames, out)
                   : mixFrames<Encoding, 1, false>(layout, bytes, frames, out);
    }
}

} // namespace

void mixClip(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* out) {
    switch (layout.encoding) {
    case SampleEncoding::int16: return mixEncoded<SampleEncoding::int16>(layout, bytes, frames, out);
    case SampleEncoding::int24: return mixEncoded<SampleEncoding::int24>(layout, bytes, frames, out);
    case SampleEncoding::int32: return mixEncoded<SampleEncoding::int32>(layout, bytes, frames, out);
    case SampleEncoding::float32:
        return mixEncoded<SampleEncoding::float32>(layout, bytes, frames, out);
    }
}

} // namespace lumetra

/*
 * Adds the samples of a clip into lane planes and copies finished planes into frame-interleaved
 * output. mixClip picks the instructions once per process, and mixClipWith sends packed 24-bit
 * clips to the AVX2 kernel when it may, and other clips to mixBaseline. The baseline turns
 * encoding, channel count and preview use into template arguments, so its frame loop does not
 * branch on them. Mixing accumulates, so the planes must hold their starting values before the
 * first clip, and interleaving belongs after the last one.
 */
#include "package/clip_mixer.h"

#include "package/clip_planes.h"
#include "package/lane_interleave_avx2.h"
#include "package/packed_int24_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumetra {

namespace {

#if defined(__SSE2__)

// Four frames at a time: the samples of one channel of four frames are
// gathered into one vector, converted, and added into four neighbouring
// frames of a lane plane. Vector conversion and addition round exactly as
// the scalar ones, so every lane gets the same sums, in the same order, as
// one frame at a time.

template <SampleEncoding Encoding>
inline __m128 convertQuad(const std::uint8_t* bytes, std::size_t stride) {
    // Float samples go through the scalar conversion one by one and only the additions are
    // vectorised; integer samples are gathered as words and converted together.
    if constexpr (Encoding == SampleEncoding::float32) {
        return _mm_setr_ps(convertSample<Encoding>(bytes), convertSample<Encoding>(bytes + stride),
                           convertSample<Encoding>(bytes + 2 * stride),
                           convertSample<Encoding>(bytes + 3 * stride));
    } else {
        const __m128i words =
            _mm_setr_epi32(sampleWord<Encoding>(bytes), sampleWord<Encoding>(bytes + stride),
                           sampleWord<Encoding>(bytes + 2 * stride), sampleWord<Encoding>(bytes + 3 * stride));
        // One scale serves every integer encoding, so sampleWord has to deliver words of the same
        // full scale whatever the sample width.
        return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(sampleWordScale));
    }
}

// Uses unaligned access because a plane may start at any float and k is only a multiple of four
// within it.
inline void addQuad(float* at, __m128 samples) {
    _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), samples));
}

#endif

// The vector loop and the scalar tail share k and bytes, which must advance together. With 10
// frames the loop runs at k = 0 and 4, then leaves k = 8 and bytes at frame 8 for
// addFramesOneByOne. Without SSE2 the tail takes all frames from 0.
template <SampleEncoding Encoding, int Channels, bool Foh>
void mixPlanes(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
               int64_t planeFrames) {
    const std::size_t stride = layout.blockAlign;
    const ClipPlanes to = clipPlanes(layout, planes, planeFrames);
    int64_t k = 0;
#if defined(__SSE2__)
    constexpr int width = bytesPerSample(Encoding);
    // __restrict promises that the planes written here do not overlap, so the layout must name
    // distinct lanes. For a mono clip second may coincide with another plane, since lane[1]
    // defaults to 0, but it is then never written through; left and right are likewise unused
    // without Foh.
    float* __restrict first = to.first;
    float* __restrict second = to.second;
    float* __restrict left = to.left;
    float* __restrict right = to.right;
    for (; k + 4 <= frames; k += 4, bytes += 4 * stride) {
        const __m128 s0 = convertQuad<Encoding>(bytes, stride);
        addQuad(first + k, s0);
        if constexpr (Channels == 2) {
            const __m128 s1 = convertQuad<Encoding>(bytes + width, stride);
            addQuad(second + k, s1);
            if constexpr (Foh) {
                addQuad(left + k, s0);
                addQuad(right + k, s1);
            }
        } else if constexpr (Foh) {
            // Scaled once and added to both preview lanes, like the scalar tail: a sample of 0.5
            // adds about 0.3536 to each side, while its own lane receives the full 0.5.
            const __m128 scaled = _mm_mul_ps(s0, _mm_set1_ps(monoPreviewGain));
            addQuad(left + k, scaled);
            addQuad(right + k, scaled);
        }
    }
#endif
    addFramesOneByOne<Encoding, Channels, Foh>(to, bytes, stride, k, frames);
}

template <SampleEncoding Encoding>
void mixEncoded(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
                int64_t planeFrames) {
    // Any channel count other than 2 is mixed as mono, reading just the first sample of each
    // frame.
    if (layout.channels == 2) {
        layout.foh ? mixPlanes<Encoding, 2, true>(layout, bytes, frames, planes, planeFrames)
                   : mixPlanes<Encoding, 2, false>(layout, bytes, frames, planes, planeFrames);
    } else {
        layout.foh ? mixPlanes<Encoding, 1, true>(layout, bytes, frames, planes, planeFrames)
                   : mixPlanes<Encoding, 1, false>(layout, bytes, frames, planes, planeFrames);
    }
}

void mixBaseline(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
                 int64_t planeFrames) {
    // There is no default: an encoding without its own case would leave the planes unchanged.
    switch (layout.encoding) {
    case SampleEncoding::int16:
        return mixEncoded<SampleEncoding::int16>(layout, bytes, frames, planes, planeFrames);
    case SampleEncoding::int24:
        return mixEncoded<SampleEncoding::int24>(layout, bytes, frames, planes, planeFrames);
    case SampleEncoding::int32:
        return mixEncoded<SampleEncoding::int32>(layout, bytes, frames, planes, planeFrames);
    case SampleEncoding::float32:
        return mixEncoded<SampleEncoding::float32>(layout, bytes, frames, planes, planeFrames);
    }
}

} // namespace

void prefetchBytes(const std::uint8_t* bytes, std::size_t count) {
    constexpr std::size_t cacheLine = 64;
    // Steps count from bytes, not from a line boundary. For 100 bytes starting 60 bytes into a
    // line, offsets 0 and 64 touch the first two lines, and only the extra prefetch at offset 99
    // reaches the third.
    for (std::size_t at = 0; at < count; at += cacheLine) {
        __builtin_prefetch(bytes + at);
    }
    // The last line, when the bytes do not start at a line's beginning.
    __builtin_prefetch(bytes + count - 1);
}

bool processorRuns(MixInstructions instructions) {
    switch (instructions) {
    case MixInstructions::baseline: return true;
    case MixInstructions::avx2: return processorRunsAvx2();
    }
    return false;
}

MixInstructions fastestMixInstructions() {
    // Asked once: the answer cannot change while the program runs.
    static const MixInstructions fastest =
        processorRuns(MixInstructions::avx2) ? MixInstructions::avx2 : MixInstructions::baseline;
    return fastest;
}

void mixClipWith(MixInstructions instructions, const ClipLayout& layout, const std::uint8_t* bytes,
                 int64_t frames, float* planes, int64_t planeFrames) {
    // Both conditions matter: the AVX2 mixing kernel handles only packed 24-bit clips, so every
    // other layout takes the baseline even on a processor with AVX2.
    if (instructions == MixInstructions::avx2 && isPackedInt24(layout)) {
        return mixPackedInt24Avx2(layout, bytes, frames, planes, planeFrames);
    }
    mixBaseline(layout, bytes, frames, planes, planeFrames);
}

void mixClip(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
             int64_t planeFrames) {
    mixClipWith(fastestMixInstructions(), layout, bytes, frames, planes, planeFrames);
}

void interleavePlanes(const float* planes, int64_t planeFrames, int64_t lanes, int64_t frames, float* out) {
    interleavePlanesWith(fastestMixInstructions(), planes, planeFrames, lanes, frames, out);
}

void interleavePlanesWith(MixInstructions instructions, const float* planes, int64_t planeFrames, int64_t lanes,
                          int64_t frames, float* out) {
    if (instructions == MixInstructions::avx2) {
        return interleavePlanesAvx2(planes, planeFrames, lanes, frames, out);
    }
    int64_t k = 0;
#if defined(__SSE2__)
    // Four lanes of four frames per step, turned from lane rows into frame rows.
    for (; k + 4 <= frames; k += 4) {
        // row is frame k's place in out, and the next three frames follow at steps of lanes
        // floats.
        float* const row = out + k * lanes;
        int64_t j = 0;
        for (; j + 4 <= lanes; j += 4) {
            // With 6 lanes and k = 4, r0 loads frames 4 to 7 of lane 0. After the transpose it
            // holds lanes 0 to 3 of frame 4 and goes to out[24..27], while r1 holds frame 5 and
            // goes to out[30..33].
            const float* const from = planes + j * planeFrames + k;
            __m128 r0 = _mm_loadu_ps(from);
            __m128 r1 = _mm_loadu_ps(from + planeFrames);
            __m128 r2 = _mm_loadu_ps(from + 2 * planeFrames);
            __m128 r3 = _mm_loadu_ps(from + 3 * planeFrames);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(row + j, r0);
            _mm_storeu_ps(row + lanes + j, r1);
            _mm_storeu_ps(row + 2 * lanes + j, r2);
            _mm_storeu_ps(row + 3 * lanes + j, r3);
        }
        // Lanes left over when the count is not a multiple of four, such as 4 and 5 of six. A
        // four-wide store here would run into the next frame's row.
        for (; j < lanes; ++j) {
            for (int64_t f = 0; f < 4; ++f) {
                row[f * lanes + j] = planes[j * planeFrames + k + f];
            }
        }
    }
#endif
    // The last one to three frames, or all of them without SSE2.
    for (; k < frames; ++k) {
        for (int64_t j = 0; j < lanes; ++j) {
            out[k * lanes + j] = planes[j * planeFrames + k];
        }
    }
}

} // namespace lumetra

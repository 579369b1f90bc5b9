#include "package/lane_interleave_avx2.h"

#include "package/clip_mixer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lumetra {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Eight lane rows of eight frames at `from`, turned into eight frame rows of
// eight lanes at `to`: pairs, then quads within each 128-bit half, then the
// halves swapped across.
__attribute__((target("avx2"))) inline void transposeEight(const float* from, int64_t planeFrames, float* to,
                                                           int64_t lanes) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_loadu_ps(from + i * planeFrames);
    }
    __m256 pairs[8];
    for (int i = 0; i < 8; i += 2) {
        pairs[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        pairs[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    // quads[f] holds frame f of lanes 0-3 and frame f + 4 of lanes 0-3;
    // quads[f + 4] the same of lanes 4-7.
    __m256 quads[8];
    for (int half = 0; half < 8; half += 4) {
        quads[half + 0] = _mm256_shuffle_ps(pairs[half + 0], pairs[half + 2], 0x44);
        quads[half + 1] = _mm256_shuffle_ps(pairs[half + 0], pairs[half + 2], 0xEE);
        quads[half + 2] = _mm256_shuffle_ps(pairs[half + 1], pairs[half + 3], 0x44);
        quads[half + 3] = _mm256_shuffle_ps(pairs[half + 1], pairs[half + 3], 0xEE);
    }
    for (int f = 0; f < 4; ++f) {
        _mm256_storeu_ps(to + f * lanes, _mm256_permute2f128_ps(quads[f], quads[f + 4], 0x20));
        _mm256_storeu_ps(to + (f + 4) * lanes, _mm256_permute2f128_ps(quads[f], quads[f + 4], 0x31));
    }
}

} // namespace

__attribute__((target("avx2"))) void interleavePlanesAvx2(const float* planes, int64_t planeFrames,
                                                          int64_t lanes, int64_t frames, float* out) {
    int64_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        float* const rows = out + k * lanes;
        int64_t j = 0;
        for (; j + 8 <= lanes; j += 8) {
            transposeEight(planes + j * planeFrames + k, planeFrames, rows + j, lanes);
        }
        for (; j < lanes; ++j) {
            for (int64_t f = 0; f < 8; ++f) {
                rows[f * lanes + j] = planes[j * planeFrames + k + f];
            }
        }
    }
    if (k < frames) {
        interleavePlanesWith(MixInstructions::baseline, planes + k, planeFrames, lanes, frames - k,
                             out + k * lanes);
    }
}

#else

void interleavePlanesAvx2(const float* planes, int64_t planeFrames, int64_t lanes, int64_t frames, float* out) {
    interleavePlanesWith(MixInstructions::baseline, planes, planeFrames, lanes, frames, out);
}

#endif

} // namespace lumetra

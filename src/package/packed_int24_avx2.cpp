#include "package/packed_int24_avx2.h"

#include "package/clip_planes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lumetra {

bool isPackedInt24(const ClipLayout& layout) {
    return layout.encoding == SampleEncoding::int24 &&
           layout.blockAlign == std::size_t(3 * layout.channels);
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The kernels carry the target attribute instead of the file being built
// with -mavx2, so that no inline function shared with the rest of the
// program is ever compiled for AVX2 and picked by the linker.

// Byte shuffle: the 24-bit samples at four byte offsets of each 16-byte half
// become the top three bytes of four 32-bit words with a zero lowest byte,
// the words sampleWord makes.
__attribute__((target("avx2"))) inline __m256i wordShuffle(int low0, int low1, int low2, int low3, int high0,
                                                            int high1, int high2, int high3) {
    return _mm256_setr_epi8(                                                          //
        -1, char(low0), char(low0 + 1), char(low0 + 2), -1, char(low1), char(low1 + 1), char(low1 + 2),
        -1, char(low2), char(low2 + 1), char(low2 + 2), -1, char(low3), char(low3 + 1), char(low3 + 2),
        -1, char(high0), char(high0 + 1), char(high0 + 2), -1, char(high1), char(high1 + 1), char(high1 + 2),
        -1, char(high2), char(high2 + 1), char(high2 + 2), -1, char(high3), char(high3 + 1), char(high3 + 2));
}

// The 16 bytes at `low` and the 16 at `high` as the two halves of one vector.
__attribute__((target("avx2"))) inline __m256i loadHalves(const std::uint8_t* low, const std::uint8_t* high) {
    const __m128i lowHalf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i highHalf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lowHalf), highHalf, 1);
}

// Word to float and scale as convertSample does: both exact for 24 bits.
__attribute__((target("avx2"))) inline __m256 wordsToSamples(__m256i words) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(words), _mm256_set1_ps(sampleWordScale));
}

__attribute__((target("avx2"))) inline void addEight(float* at, __m256 samples) {
    _mm256_storeu_ps(at, _mm256_add_ps(_mm256_loadu_ps(at), samples));
}

// Eight mono frames are 24 bytes: frames 0-3 at bytes 0-11 of the load at
// 0, frames 4-7 at bytes 4-15 of the load at 8.
template <bool Foh>
__attribute__((target("avx2"))) void mixMono(const ClipPlanes& to, const std::uint8_t* bytes, int64_t frames) {
    const __m256i shuffle = wordShuffle(0, 3, 6, 9, 4, 7, 10, 13);
    float* __restrict first = to.first;
    float* __restrict left = to.left;
    float* __restrict right = to.right;
    int64_t k = 0;
    for (; k + 8 <= frames; k += 8, bytes += 24) {
        const __m256 s0 = wordsToSamples(_mm256_shuffle_epi8(loadHalves(bytes, bytes + 8), shuffle));
        addEight(first + k, s0);
        if constexpr (Foh) {
            // Rounded on its own before either sum, as one frame at a time.
            const __m256 scaled = _mm256_mul_ps(s0, _mm256_set1_ps(monoPreviewGain));
            addEight(left + k, scaled);
            addEight(right + k, scaled);
        }
    }
    addFramesOneByOne<SampleEncoding::int24, 1, Foh>(to, bytes, 3, k, frames);
}

// Eight stereo frames are 48 bytes. The loads at 0 and 24 hold frames 0-1
// and 4-5 at bytes 0-11, those at 8 and 32 frames 2-3 and 6-7 at bytes 4-15;
// each is shuffled into its two left then its two right samples, and the
// 64-bit halves are then paired into all lefts and all rights.
template <bool Foh>
__attribute__((target("avx2"))) void mixStereo(const ClipPlanes& to, const std::uint8_t* bytes, int64_t frames) {
    const __m256i frontShuffle = wordShuffle(0, 6, 3, 9, 0, 6, 3, 9);
    const __m256i backShuffle = wordShuffle(4, 10, 7, 13, 4, 10, 7, 13);
    float* __restrict first = to.first;
    float* __restrict second = to.second;
    float* __restrict left = to.left;
    float* __restrict right = to.right;
    int64_t k = 0;
    for (; k + 8 <= frames; k += 8, bytes += 48) {
        const __m256i front = _mm256_shuffle_epi8(loadHalves(bytes, bytes + 24), frontShuffle);
        const __m256i back = _mm256_shuffle_epi8(loadHalves(bytes + 8, bytes + 32), backShuffle);
        const __m256 s0 = wordsToSamples(_mm256_unpacklo_epi64(front, back));
        const __m256 s1 = wordsToSamples(_mm256_unpackhi_epi64(front, back));
        addEight(first + k, s0);
        addEight(second + k, s1);
        if constexpr (Foh) {
            addEight(left + k, s0);
            addEight(right + k, s1);
        }
    }
    addFramesOneByOne<SampleEncoding::int24, 2, Foh>(to, bytes, 6, k, frames);
}

} // namespace

bool processorRunsAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void mixPackedInt24Avx2(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
                        int64_t planeFrames) {
    const ClipPlanes to = clipPlanes(layout, planes, planeFrames);
    if (layout.channels == 2) {
        layout.foh ? mixStereo<true>(to, bytes, frames) : mixStereo<false>(to, bytes, frames);
    } else {
        layout.foh ? mixMono<true>(to, bytes, frames) : mixMono<false>(to, bytes, frames);
    }
}

#else

bool processorRunsAvx2() { return false; }

void mixPackedInt24Avx2(const ClipLayout& layout, const std::uint8_t* bytes, int64_t frames, float* planes,
                        int64_t planeFrames) {
    const ClipPlanes to = clipPlanes(layout, planes, planeFrames);
    if (layout.channels == 2) {
        layout.foh ? addFramesOneByOne<SampleEncoding::int24, 2, true>(to, bytes, 6, 0, frames)
                   : addFramesOneByOne<SampleEncoding::int24, 2, false>(to, bytes, 6, 0, frames);
    } else {
        layout.foh ? addFramesOneByOne<SampleEncoding::int24, 1, true>(to, bytes, 3, 0, frames)
                   : addFramesOneByOne<SampleEncoding::int24, 1, false>(to, bytes, 3, 0, frames);
    }
}

#endif

} // namespace lumetra

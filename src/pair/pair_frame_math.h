#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumetra {

// Frame arithmetic of the pair logic that saturates at the 64-bit limits
// instead of overflowing, so that no pulse, however extreme, can wrap a
// distance into its opposite.

inline constexpr int64_t largestFrame = std::numeric_limits<int64_t>::max();
inline constexpr int64_t smallestFrame = std::numeric_limits<int64_t>::min();

[[nodiscard]] inline int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) return b > 0 ? largestFrame : smallestFrame;
    return result;
}

[[nodiscard]] inline int64_t saturatingDifference(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? largestFrame : smallestFrame;
    return result;
}

[[nodiscard]] inline int64_t saturatingProduct(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return (a < 0) == (b < 0) ? largestFrame : smallestFrame;
    return result;
}

// |a|, with the smallest value mapped to the largest.
[[nodiscard]] inline int64_t saturatingMagnitude(int64_t a) {
    return a == smallestFrame ? largestFrame : (a < 0 ? -a : a);
}

// `value` rounded to whole frames, halves away from zero; clamped to the
// 64-bit range, NaN as 0.
[[nodiscard]] inline int64_t roundedFrames(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 as a double; the largest double below it converts exactly.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return largestFrame;
    if (value <= -limit) return smallestFrame;
    return int64_t(std::llround(value));
}

} // namespace lumetra

#include "support/show_recording.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace lumetra::testing {

namespace {

// True when every sample of recording frame k that differs from show frame
// f is zero.
bool zeroWhereDifferent(const Frames& recording, int64_t k, const Frames& expected, int64_t f) {
    for (size_t channel = 0; channel < 2; ++channel) {
        const float got = recording[size_t(k) * 2 + channel];
        if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expected[size_t(f) * 2 + channel]) &&
            (std::bit_cast<uint32_t>(got) << 1) != 0) {
            return false;
        }
    }
    return true;
}

// True when the recording from frame k on goes on with the show a little
// later than show frame f: 64 frames in a row match a later stretch within
// 16 quanta. That is a capture that lost whole quanta.
bool skippedAhead(const Frames& recording, int64_t k, const Frames& expected, int64_t f, int64_t until) {
    constexpr int64_t run = 64;
    constexpr int64_t reach = 16 * 256;
    if (k + run > frameCount(recording)) {
        return false;
    }
    for (int64_t later = f + 1; later <= std::min(f + reach, until - run); ++later) {
        int64_t same = 0;
        while (same < run && sameFrame(recording, k + same, expected, later + same)) {
            ++same;
        }
        if (same == run) {
            return true;
        }
    }
    return false;
}

} // namespace

Frames readCapture(const std::filesystem::path& file) {
    const std::string bytes = fileText(file);
    Frames frames(bytes.size() / sizeof(float));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    return frames;
}

bool sounding(const Frames& frames, int64_t k) {
    return (std::bit_cast<uint32_t>(frames[size_t(k) * 2]) << 1) != 0 ||
           (std::bit_cast<uint32_t>(frames[size_t(k) * 2 + 1]) << 1) != 0;
}

bool sameFrame(const Frames& a, int64_t i, const Frames& b, int64_t j) {
    return std::bit_cast<uint64_t>(std::array{a[size_t(i) * 2], a[size_t(i) * 2 + 1]}) ==
           std::bit_cast<uint64_t>(std::array{b[size_t(j) * 2], b[size_t(j) * 2 + 1]});
}

int64_t firstSounding(const Frames& recording, int64_t from) {
    for (int64_t k = from; k < frameCount(recording); ++k) {
        if (sounding(recording, k)) {
            return k;
        }
    }
    return -1;
}

Match holdsShowFrom(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until) {
    for (int64_t f = first; f < until; ++f, ++k) {
        if (k >= frameCount(recording)) {
            ADD_FAILURE() << "the recording ends before show frame " << f;
            return Match::wrong;
        }
        if (!sameFrame(recording, k, expected, f)) {
            if (zeroWhereDifferent(recording, k, expected, f) || skippedAhead(recording, k, expected, f, until)) {
                return Match::gap;
            }
            ADD_FAILURE() << "show frame " << f << " came back as " << recording[size_t(k) * 2] << ", "
                          << recording[size_t(k) * 2 + 1] << " instead of " << expected[size_t(f) * 2] << ", "
                          << expected[size_t(f) * 2 + 1];
            return Match::wrong;
        }
    }
    return Match::exact;
}

} // namespace lumetra::testing

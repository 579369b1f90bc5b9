#include "tools/checkcapture/capture_comparison.h"

#include <bit>
#include <cstdlib>
#include <limits>

namespace lumetra::checkcapture {

namespace {

constexpr int64_t matchFrames = 64;
// How far from a predicted frame a match is looked for.
constexpr int64_t predictionWindow = 48000;

bool silent(float value) {
    return (std::bit_cast<uint32_t>(value) << 1) == 0;  // +0 and -0
}

bool sameFrame(const StereoFrames& a, int64_t i, const StereoFrames& b, int64_t j) {
    return std::bit_cast<uint32_t>(a[size_t(i) * 2]) == std::bit_cast<uint32_t>(b[size_t(j) * 2]) &&
           std::bit_cast<uint32_t>(a[size_t(i) * 2 + 1]) == std::bit_cast<uint32_t>(b[size_t(j) * 2 + 1]);
}

bool sounding(const StereoFrames& frames, int64_t i) {
    return !silent(frames[size_t(i) * 2]) || !silent(frames[size_t(i) * 2 + 1]);
}

// True when every sample of recording frame i that differs from show frame j
// is silent: a quantum the recording lost, in one channel or both (the
// loopback's ports are separate).
bool silentWhereDifferent(const StereoFrames& recording, int64_t i, const StereoFrames& expected, int64_t j) {
    for (size_t channel = 0; channel < 2; ++channel) {
        const float got = recording[size_t(i) * 2 + channel];
        if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expected[size_t(j) * 2 + channel]) &&
            !silent(got)) {
            return false;
        }
    }
    return true;
}

} // namespace

RecordingComparison compareRecording(const StereoFrames& recording, const ExpectedMix& expected,
                                     std::optional<int64_t> predictedShowFrame) {
    RecordingComparison result;
    result.framesRecorded = int64_t(recording.size() / 2);
    const int64_t expectedFrames = int64_t(expected.samples.size() / 2);

    int64_t first = 0;
    while (first < result.framesRecorded && !sounding(recording, first)) {
        ++first;
    }
    int64_t last = result.framesRecorded - 1;
    while (last >= first && !sounding(recording, last)) {
        --last;
    }
    if (first > last) {
        return result;
    }

    int64_t from = 0;
    int64_t until = expectedFrames;
    if (predictedShowFrame) {
        const int64_t centre = *predictedShowFrame - expected.firstFrame;
        from = std::max<int64_t>(0, centre - predictionWindow);
        until = std::min(expectedFrames, centre + predictionWindow);
    }
    const int64_t compared = std::min(matchFrames, last - first + 1);
    std::optional<int64_t> match;
    for (int64_t j = from; j < until && j + compared <= expectedFrames; ++j) {
        bool same = true;
        for (int64_t n = 0; n < compared && same; ++n) {
            same = sameFrame(recording, first + n, expected.samples, j + n);
        }
        if (!same) {
            continue;
        }
        if (!predictedShowFrame) {
            match = j;
            break;
        }
        const int64_t centre = *predictedShowFrame - expected.firstFrame;
        if (!match || std::llabs(j - centre) < std::llabs(*match - centre)) {
            match = j;
        }
    }
    if (!match) {
        return result;
    }

    const int64_t shift = *match - first;  // expected index = recording index + shift
    for (int64_t k = first; k <= last; ++k) {
        const int64_t j = k + shift;
        const bool inShow = j < expectedFrames;
        const bool same = inShow ? sameFrame(recording, k, expected.samples, j) : !sounding(recording, k);
        result.differingFrames += same ? 0 : 1;
        result.silentFrames += !same && inShow && silentWhereDifferent(recording, k, expected.samples, j) ? 1 : 0;
    }
    result.firstRecordedAt = first;
    result.firstShowFrame = expected.firstFrame + *match;
    result.lastShowFrame = expected.firstFrame + last + shift;
    return result;
}

} // namespace lumetra::checkcapture

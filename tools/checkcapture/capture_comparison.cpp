#include "tools/checkcapture/capture_comparison.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <optional>

namespace lumetra::checkcapture {

namespace {

constexpr int64_t matchFrames = 64;
// How far from a predicted frame a match is looked for.
constexpr int64_t predictionWindow = 48000;
// How far from where it stopped matching a recording is looked for again in
// the show: more than any stall of the audio server a run survives.
constexpr int64_t resumeReach = 48000;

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

// True when the `count` frames of the recording from i on equal the show's
// from j on.
bool sameStretch(const StereoFrames& recording, int64_t i, const StereoFrames& expected, int64_t j, int64_t count) {
    for (int64_t n = 0; n < count; ++n) {
        if (!sameFrame(recording, i + n, expected, j + n)) {
            return false;
        }
    }
    return true;
}

// The nearest show frame to j, after `lastHeard`, from which the recording
// from i on matches again for a whole stretch (of which some frame sounds);
// none within resumeReach. After `lastHeard` only: the show never plays a
// frame twice, so a stretch heard again is a difference, never a resume.
std::optional<int64_t> resumeFrame(const StereoFrames& recording, int64_t i, int64_t last,
                                   const StereoFrames& expected, int64_t j, int64_t lastHeard) {
    const int64_t count = std::min(matchFrames, last - i + 1);
    const int64_t expectedFrames = int64_t(expected.size() / 2);
    bool anySounding = false;
    for (int64_t n = 0; n < count && !anySounding; ++n) {
        anySounding = sounding(recording, i + n);
    }
    if (!anySounding) {
        return std::nullopt;
    }
    for (int64_t distance = 1; distance <= resumeReach; ++distance) {
        for (const int64_t candidate : {j + distance, j - distance}) {
            if (candidate > lastHeard && candidate + count <= expectedFrames &&
                sameStretch(recording, i, expected, candidate, count)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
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
        if (!sameStretch(recording, first, expected.samples, j, compared)) {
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

    int64_t shift = *match - first;  // expected index = recording index + shift
    int64_t lastHeard = -1;          // expected index of the last sounding frame that matched
    int64_t nextResumeSearch = first;
    for (int64_t k = first; k <= last; ++k) {
        int64_t j = k + shift;
        bool same = j < expectedFrames ? sameFrame(recording, k, expected.samples, j) : !sounding(recording, k);
        const bool lost = !same && j < expectedFrames && silentWhereDifferent(recording, k, expected.samples, j);
        if (!same && !lost && k >= nextResumeSearch) {
            if (const std::optional<int64_t> resumed =
                    resumeFrame(recording, k, last, expected.samples, std::min(j, expectedFrames), lastHeard)) {
                result.skippedFrames += std::max<int64_t>(0, *resumed - k - shift);
                shift = *resumed - k;
                j = *resumed;
                same = true;
                ++result.resumes;
            } else {
                // A wrong stretch is searched again a stretch later, not at
                // every frame of it.
                nextResumeSearch = k + matchFrames;
            }
        }
        if (same && sounding(recording, k)) {
            lastHeard = j;
        }
        result.differingFrames += same ? 0 : 1;
        result.silentFrames += !same && j < expectedFrames && silentWhereDifferent(recording, k, expected.samples, j)
                                   ? 1
                                   : 0;
    }
    result.firstRecordedAt = first;
    result.lastRecordedAt = last;
    result.firstShowFrame = expected.firstFrame + *match;
    result.lastShowFrame = expected.firstFrame + last + shift;
    return result;
}

} // namespace lumetra::checkcapture

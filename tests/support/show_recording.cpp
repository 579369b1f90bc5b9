#include "support/show_recording.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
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

// Frames in a row that show where the recording picks the show up again,
// and how far past a gap (in either) that may be: 16 quanta.
constexpr int64_t resumeRun = 64;
constexpr int64_t gapReach = 16 * loopbackQuantumFrames;

// True when `run` recording frames from k hold show frames from f.
bool holdsRun(const Frames& recording, int64_t k, const Frames& expected, int64_t f, int64_t run) {
    if (k < 0 || f < 0 || k + run > frameCount(recording) || f + run > frameCount(expected)) {
        return false;
    }
    for (int64_t i = 0; i < run; ++i) {
        if (!sameFrame(recording, k + i, expected, f + i)) {
            return false;
        }
    }
    return true;
}

// The later show frame, within gapReach of show frame f, that the recording
// goes straight on with from frame k: a capture that lost whole quanta.
std::optional<int64_t> skippedAheadTo(const Frames& recording, int64_t k, const Frames& expected, int64_t f,
                                      int64_t until) {
    for (int64_t later = f + 1; later <= std::min(f + gapReach, until - resumeRun); ++later) {
        if (holdsRun(recording, k, expected, later, resumeRun)) {
            return later;
        }
    }
    return std::nullopt;
}

// True when channel `channel` of recording frame j is silent or holds show
// frame f (when there is one).
bool channelSilentOrShow(const Frames& recording, int64_t j, const Frames& expected, int64_t f, size_t channel) {
    const uint32_t got = std::bit_cast<uint32_t>(recording[size_t(j) * 2 + channel]);
    return (got << 1) == 0 ||
           (f >= 0 && f < frameCount(expected) && got == std::bit_cast<uint32_t>(expected[size_t(f) * 2 + channel]));
}

struct Resumed {
    int64_t recordingFrame;
    int64_t showFrame;
};

// Where the recording picks the show up again after recording frame k
// failed to hold show frame f, when what lies between is a gap.
std::optional<Resumed> resumeAfterGap(const Frames& recording, int64_t k, const Frames& expected, int64_t f,
                                      int64_t until) {
    if (const auto later = skippedAheadTo(recording, k, expected, f, until)) {
        return Resumed{k, *later};
    }
    if (!zeroWhereDifferent(recording, k, expected, f)) {
        return std::nullopt;
    }
    // Silence, then the show again at the same or a later alignment.
    const int64_t last = std::min(k + gapReach, frameCount(recording) - resumeRun);
    for (int64_t resumed = k + 1; resumed <= last; ++resumed) {
        if (!sounding(recording, resumed)) {
            continue;
        }
        const int64_t aligned = f + (resumed - k);
        for (int64_t later = f; later <= std::min(aligned + gapReach, until - resumeRun); ++later) {
            if (!holdsRun(recording, resumed, expected, later, resumeRun)) {
                continue;
            }
            bool quiet = true;
            for (int64_t j = k; j < resumed && quiet; ++j) {
                for (size_t channel = 0; channel < 2; ++channel) {
                    quiet = quiet && (channelSilentOrShow(recording, j, expected, f + (j - k), channel) ||
                                      channelSilentOrShow(recording, j, expected, later - (resumed - j), channel));
                }
            }
            if (quiet) {
                return Resumed{resumed, later};
            }
        }
    }
    return std::nullopt;
}

} // namespace

FollowedShow followShow(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until) {
    FollowedShow followed{first, k, 0};
    while (followed.showFrame < until && followed.recordingFrame < frameCount(recording)) {
        if (sameFrame(recording, followed.recordingFrame, expected, followed.showFrame)) {
            ++followed.showFrame;
            ++followed.recordingFrame;
            continue;
        }
        const auto resumed = resumeAfterGap(recording, followed.recordingFrame, expected, followed.showFrame, until);
        if (!resumed) {
            break;
        }
        followed.recordingFrame = resumed->recordingFrame;
        followed.showFrame = resumed->showFrame;
        ++followed.gaps;
    }
    return followed;
}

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
            if (zeroWhereDifferent(recording, k, expected, f) || skippedAheadTo(recording, k, expected, f, until)) {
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

#include "support/show_recording.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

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

bool frameSilentOrShow(const Frames& recording, int64_t j, const Frames& expected, int64_t f) {
    return channelSilentOrShow(recording, j, expected, f, 0) && channelSilentOrShow(recording, j, expected, f, 1);
}

// True when recording frames k … r − 1 are a gap between the show at
// alignment `before` (show frame = recording frame + before) and at
// alignment `after`: each frame silent or the show at `before` in both
// channels, then from the first that is not, silent or the show at `after`.
bool oneAlignmentAtATime(const Frames& recording, int64_t k, int64_t r, const Frames& expected, int64_t before,
                         int64_t after) {
    bool afterTheSwitch = false;
    for (int64_t j = k; j < r; ++j) {
        if (!afterTheSwitch && !frameSilentOrShow(recording, j, expected, j + before)) {
            afterTheSwitch = true;
        }
        if (afterTheSwitch && !frameSilentOrShow(recording, j, expected, j + after)) {
            return false;
        }
    }
    return true;
}

std::uint64_t frameBits(const Frames& frames, int64_t k) {
    return std::bit_cast<uint64_t>(std::array{frames[size_t(k) * 2], frames[size_t(k) * 2 + 1]});
}

// Show frames by their bits, so a recording frame finds the show frames it
// could be without a search through the show.
class ShowIndex {
public:
    ShowIndex(const Frames& expected, int64_t first, int64_t until) {
        for (int64_t f = first; f < until; ++f) {
            frames_.emplace(frameBits(expected, f), f);
        }
    }
    template <typename Visit>
    void forEach(uint64_t bits, Visit visit) const {
        const auto [lo, hi] = frames_.equal_range(bits);
        for (auto it = lo; it != hi; ++it) {
            visit(it->second);
        }
    }

private:
    std::unordered_multimap<uint64_t, int64_t> frames_;
};

struct Resumed {
    int64_t recordingFrame;
    int64_t showFrame;
};

// Where the recording picks the show up again after recording frame k
// failed to hold show frame f, losing the fewest show frames, within
// `reach` show frames; absent when nothing within reach is a gap.
std::optional<Resumed> resumeAfterGap(const Frames& recording, int64_t k, const Frames& expected, int64_t f,
                                      int64_t until, int64_t reach, const ShowIndex& index) {
    std::optional<Resumed> best;
    const int64_t lastResume = std::min(k + reach, frameCount(recording) - resumeRun);
    for (int64_t r = k; r <= lastResume; ++r) {
        if (best && r - k >= best->showFrame - f) {
            break;  // a later resume can lose no fewer frames
        }
        if (!sounding(recording, r)) {
            continue;
        }
        index.forEach(frameBits(recording, r), [&](int64_t g) {
            const int64_t lost = g - f;
            if (lost < r - k || lost > reach || g + resumeRun > until || (best && lost >= best->showFrame - f)) {
                return;  // back in the show (heard twice), out of reach, or no better
            }
            if (holdsRun(recording, r, expected, g, resumeRun) &&
                oneAlignmentAtATime(recording, k, r, expected, f - k, g - r)) {
                best = Resumed{r, g};
            }
        });
    }
    return best;
}

} // namespace

FollowedShow followShow(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until,
                        int64_t reportedLostFrames) {
    FollowedShow followed{first, k, 0, 0, FollowEnd::complete};
    std::unique_ptr<ShowIndex> index;  // built at the first gap
    while (followed.showFrame < until) {
        if (followed.recordingFrame >= frameCount(recording)) {
            followed.end = FollowEnd::recordingEnded;
            return followed;
        }
        if (sameFrame(recording, followed.recordingFrame, expected, followed.showFrame)) {
            ++followed.showFrame;
            ++followed.recordingFrame;
            continue;
        }
        if (!index) {
            index = std::make_unique<ShowIndex>(expected, first, until);
        }
        // Looked for beyond what is left of the reported loss, so that a
        // gap the server did not report is told from audio that is wrong.
        const int64_t allowed = reportedLostFrames - followed.lostFrames;
        const auto resumed = resumeAfterGap(recording, followed.recordingFrame, expected, followed.showFrame, until,
                                            std::max<int64_t>(allowed, 0) + gapReach, *index);
        if (!resumed) {
            followed.end = FollowEnd::wrong;
            return followed;
        }
        const int64_t lost = resumed->showFrame - followed.showFrame;
        if (lost > allowed) {
            followed.end = FollowEnd::lostBeyondReport;
            return followed;
        }
        followed.recordingFrame = resumed->recordingFrame;
        followed.showFrame = resumed->showFrame;
        followed.lostFrames += lost;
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

#pragma once

#include "engine/pipewire/pipewire_cycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

namespace lumetra::testing {

// The quantum the player's streams run the private audio server's 48 kHz
// graph at: what a stalled cycle loses at a time.
constexpr int64_t loopbackQuantumFrames = int64_t(requestedCycleFrames) * 48000 / requestedCycleRate;

// A two-channel recording (or the show it should match), interleaved float.
using Frames = std::vector<float>;

// The raw float file a --capture run wrote for one output.
Frames readCapture(const std::filesystem::path& file);

inline int64_t frameCount(const Frames& frames) { return int64_t(frames.size() / 2); }

// True when either sample of frame k is not zero (of either sign).
bool sounding(const Frames& frames, int64_t k);

// True when frame i of `a` and frame j of `b` hold the same bits.
bool sameFrame(const Frames& a, int64_t i, const Frames& b, int64_t j);

// The first sounding frame of the recording at or after `from`; -1 when none.
int64_t firstSounding(const Frames& recording, int64_t from = 0);

// How a stretch of a recording compares with the show.
enum class Match { exact, gap, wrong };

// Recording frames k … hold show frames `first` … `until` − 1 of `expected`
// bit-exactly. What a stalled real-time thread of this virtual machine
// leaves is a `gap`: silence (in one channel or both, as the loopback's
// ports are separate), or a capture that lost a few quanta and goes on
// with a later stretch of the show. Any other difference is `wrong` and
// fails the test.
Match holdsShowFrom(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until);

// Why following a recording through the show stopped.
enum class FollowEnd {
    complete,          // it holds the show up to `until`
    recordingEnded,    // the recording ends first
    lostBeyondReport,  // a gap lost more show frames than the server reported lost
    wrong,             // a frame that is neither the show nor a gap: doubled, reordered or foreign audio
};

// Where following a recording through the show stopped.
struct FollowedShow {
    int64_t showFrame;       // the first show frame the recording does not hold; `until` when it holds all
    int64_t recordingFrame;  // the recording frame that was to hold it
    int gaps;                // gaps stepped over on the way
    int64_t lostFrames;      // show frames those gaps did not hold in full, frame for frame
    FollowEnd end;
};

// Like holdsShowFrom, but steps over the gaps a stalled real-time thread
// leaves, as long as together they lose no more than `reportedLostFrames`
// show frames (what the server reported lost). A gap is recording frames
// k … r − 1 after which the show goes on bit-exactly (64 frames in a row)
// from show frame g: it loses g − f show frames, where f is the show frame
// recording frame k was to hold, and it never goes back (g − f ≥ r − k),
// so no show frame is ever heard twice or out of order. Inside a gap each
// frame is, in each channel, silent or the show at the alignment before
// the gap, and from the first frame that is not that on, silent or the
// show at the alignment after it: one alignment at a time, never both.
FollowedShow followShow(const Frames& recording, int64_t k, const Frames& expected, int64_t first, int64_t until,
                        int64_t reportedLostFrames);

// How often an end-to-end attempt through the audio server is played while
// only gaps spoil it. This virtual machine stalls a real-time thread in
// about one attempt out of five, in bursts; five attempts make a suite that
// fails on the machine, not on the player, very rare.
constexpr int gapAttempts = 5;

// The line a suite prints before it plays an attempt again.
inline void sayRetryAfterGap() {
    std::cout << "[ retry    ] the loopback lost quanta (stalled real-time thread); trying again\n";
}

// Plays `attempt(tries)` (tries from 1) while it returns `gap` and nothing
// failed, at most gapAttempts times; a gap in every attempt fails.
template <typename Attempt>
void retryWhileGaps(Attempt attempt) {
    for (int tries = 1; tries <= gapAttempts; ++tries) {
        if (attempt(tries) != Match::gap || ::testing::Test::HasFailure()) {
            return;
        }
        if (tries < gapAttempts) {
            sayRetryAfterGap();
        }
    }
    ADD_FAILURE() << "every attempt had a gap";
}

} // namespace lumetra::testing

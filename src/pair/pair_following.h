#pragma once

#include "pair/pair_pulse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumetra {

// The standby's following of the primary's position. Every heartbeat is
// sampled into a window (how far the primary's sounding frame lies from the
// own position at its arrival, with the primary's output latency) and is
// checked against the primary's offset seen so far; once the window has
// enough samples over long enough, it gives the correction of the own
// position, holding a host baseline between windows and logging the large
// corrections (relocks).
class PairFollowing {
public:
    // One large correction of the standby's position.
    struct Relock {
        double at = 0;                        // show time of the relock, seconds from begin
        int64_t frames = 0;                   // the correction applied
        int64_t primaryInterfaceFrames = 0;   // the primary's output latency then
        double hostFrameOffset = 0;           // the reference offset it was computed from
        std::optional<double> referenceBefore;  // the same reference offset
        int64_t spread = 0;                   // best minus least sample of the window
        int64_t pulses = 0;                   // samples in the window

        bool operator==(const Relock&) const = default;
    };

    static constexpr double clockDrift = 0.0002;  // of the rate, per second
    static constexpr size_t relockLogLength = 64;

    explicit PairFollowing(int64_t begin) : begin_(begin) {}

    // The own position as a receive begins; relocks are logged at it.
    void notePosition(int64_t position) { lastPositionSeen_ = position; }
    // Samples a heartbeat that carries the primary's sounding frame (one
    // that carries none is not sampled and counts), `own` being the own
    // position at its arrival. False when the two lie more than ten seconds
    // apart: the window starts afresh and the heartbeat does not count.
    // `stampStale`: its arrival time is not a believable kernel stamp, and
    // the window it joins never moves playback.
    [[nodiscard]] bool sample(const PairPulse& pulse, int64_t own, int64_t rate, bool stampStale, double now);
    // Whether a heartbeat taken at own `position` lines up with the
    // primary's offset seen so far (count-in heartbeats of a primary that
    // knows the downbeat always do); one in time moves the offset.
    [[nodiscard]] bool aligns(const PairPulse& pulse, int64_t position, int64_t rate);
    // The correction of the own position the window calls for, if any; the
    // window closes when it answers. `alignedPulseStreak`: heartbeats in a
    // row that lined up, which lets a small correction wait a whole second.
    [[nodiscard]] std::optional<int64_t> correction(int64_t rate, double now, int64_t alignedPulseStreak);

    // The primary's lead on the own position, in frames.
    [[nodiscard]] std::optional<double> positionOffset() const { return positionOffset_; }
    // Samples in the open window, its largest distance and its largest host
    // distance (from the primary's host position).
    [[nodiscard]] int64_t followCount() const { return followCount_; }
    [[nodiscard]] std::optional<int64_t> followBest() const { return followBest_; }
    [[nodiscard]] std::optional<int64_t> followBestHost() const { return followBestHost_; }
    // Corrections applied, and their sum in frames.
    [[nodiscard]] int64_t followSteps() const { return followSteps_; }
    [[nodiscard]] int64_t followTotal() const { return followTotal_; }
    // The correction the last closed window called for, applied or not.
    [[nodiscard]] std::optional<int64_t> lastFollowResidual() const { return lastFollowResidual_; }
    [[nodiscard]] int64_t relocks() const { return relocks_; }
    [[nodiscard]] std::optional<int64_t> lastRelock() const { return lastRelock_; }
    // The newest relocks, at most relockLogLength.
    [[nodiscard]] const std::vector<Relock>& relockLog() const { return relockLog_; }
    // The distance, in frames, while the primary is more than ten seconds
    // away; none otherwise.
    [[nodiscard]] std::optional<int64_t> tooFarApart() const { return tooFarApart_; }
    // Windows whose best host sample lay behind the host baseline by more
    // than a twentieth of a second, the baseline being kept, and the largest
    // such lateness in frames.
    [[nodiscard]] int64_t lateSecondsRefused() const { return lateSecondsRefused_; }
    [[nodiscard]] int64_t largestLatenessRefused() const { return largestLatenessRefused_; }
    // The primary's output latency as its heartbeats report it (sounding
    // frame minus host position): lowest, highest and largest change
    // between two heartbeats.
    [[nodiscard]] std::optional<int64_t> primaryInterfaceLowest() const { return primaryInterfaceLowest_; }
    [[nodiscard]] std::optional<int64_t> primaryInterfaceHighest() const { return primaryInterfaceHighest_; }
    [[nodiscard]] int64_t primaryInterfaceLargestStep() const { return primaryInterfaceLargestStep_; }

private:
    void logRelock(int64_t frames, double reference, int64_t spread, int64_t pulses, int64_t rate);
    void dropWindow();

    int64_t begin_ = 0;
    int64_t lastPositionSeen_ = 0;
    std::optional<double> positionOffset_;
    // The open window.
    int64_t followCount_ = 0;
    double followSince_ = 0;
    std::optional<int64_t> followBest_;
    std::optional<int64_t> followBestHost_;
    int64_t followLeast_ = 0;
    bool followWindowStale_ = false;  // the window holds a sample without a believable stamp
    // Between windows.
    std::optional<double> hostBaseline_;
    double hostBaselineAt_ = 0;
    std::optional<int64_t> tooFarApart_;
    // Corrections and relocks.
    int64_t followSteps_ = 0;
    int64_t followTotal_ = 0;
    std::optional<int64_t> lastFollowResidual_;
    int64_t lateSecondsRefused_ = 0;
    int64_t largestLatenessRefused_ = 0;
    int64_t relocks_ = 0;
    std::optional<int64_t> lastRelock_;
    std::vector<Relock> relockLog_;
    // The primary's output latency.
    std::optional<int64_t> primaryInterfaceLowest_;
    std::optional<int64_t> primaryInterfaceHighest_;
    int64_t primaryInterfaceLargestStep_ = 0;
    std::optional<int64_t> lastPrimaryInterface_;
};

} // namespace lumetra

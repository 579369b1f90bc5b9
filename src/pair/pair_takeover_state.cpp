// Who carries the show: the standby's takeover decision and the primary's
// view of the standby with its reclaim.
#include "pair/pair_takeover_state.h"

#include "pair/pair_frame_math.h"

#include <algorithm>

namespace lumetra {

void PairTakeoverState::noteStopPulse(int64_t frame, int64_t position, int64_t rate) {
    // Before a takeover any stop pulse counts. After one, both frames must equal begin_ and, at
    // 48000 frames a second, the difference may be at most 12000.
    if (!takeoverFrame_ ||
        (*takeoverFrame_ == begin_ && frame == begin_ && saturatingDifference(position, frame) <= rate / 4)) {
        primaryStopped_ = true;
    }
}

bool PairTakeoverState::primaryFellSilent(double now) const {
    const std::optional<double> due = takeoverDue();
    return due && now > *due;
}

std::optional<double> PairTakeoverState::takeoverDue() const {
    if (primaryStopped_ || alignedPulseStreak_ <= 2 || takeoverFrame_ || !lastPulse_) {
        return std::nullopt;
    }
    return *lastPulse_ + silenceLimit;
}

PairStandbyState PairTakeoverState::derivedStandbyState() const {
    // Order matters: takeoverFrame_ stays set after the end, so testing it first would hide
    // stopped.
    if (endedAfterTakeover_) return PairStandbyState::stopped;
    if (takeoverFrame_) return PairStandbyState::tookOver;
    if (alignedPulseStreak_ >= 3 && outputLive_) return PairStandbyState::armed;
    return PairStandbyState::waiting;
}

void PairTakeoverState::noteStandbyReply(PairStandbyState state, int64_t frame, double now) {
    standbyHeard_ = now;
    if (state == PairStandbyState::stopped) {
        // Returning here leaves standbyState_ at took-over, while standbyEnded_ keeps the later
        // silence from counting as a lost standby.
        standbyEnded_ = true;
        return;
    }
    if (standbyState_ != PairStandbyState::tookOver) {
        standbyState_ = state;  // took-over sticks until a reclaim
    }
    if (state == PairStandbyState::tookOver) {
        standbyTakeoverFrame_ = frame;
    }
}

bool PairTakeoverState::standbyWentSilent(double now, std::optional<double> lastLoss) const {
    const std::optional<double> due = reclaimDue(lastLoss);
    return due && now > *due;
}

std::optional<double> PairTakeoverState::reclaimDue(std::optional<double> lastLoss) const {
    if (standbyState_ != PairStandbyState::tookOver || standbyEnded_ || !standbyHeard_) {
        return std::nullopt;
    }
    return std::max(*standbyHeard_, lastLoss.value_or(*standbyHeard_)) + reclaimLimit;
}

void PairTakeoverState::recordReclaim() {
    // Without took-over here, standbyWentSilent() stays false until a reply reports a takeover
    // again.
    standbyState_.reset();
    ++reclaims_;
}

} // namespace lumetra

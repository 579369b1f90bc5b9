#pragma once

#include "pair/pair_standby_state.h"

#include <cstdint>
#include <optional>

namespace lumetra {

// Who carries the show. On the standby: when the primary's last heartbeat
// came and how many in a row lined up, whether the primary stopped
// normally, whether this machine's output plays, and the takeover; from
// these it decides when to take over and what its replies report. On the
// primary: the standby's state as its replies report it, when it last
// answered, and the reclaims; from these it decides when the show may be
// taken back.
class PairTakeoverState {
public:
    static constexpr double silenceLimit = 0.12;  // heartbeat silence that allows takeover
    static constexpr double reclaimLimit = 0.5;   // reply silence that allows reclaiming

    explicit PairTakeoverState(int64_t begin) : begin_(begin) {}

    // Standby: a heartbeat of the primary was taken at uptime `now`.
    void noteHeartbeat(double now) { lastPulse_ = now; }
    // Standby: a heartbeat lined up with the primary's position; one that
    // did not, or lay too far away, breaks the streak.
    void noteAligned() { ++alignedPulseStreak_; }
    void breakStreak() { alignedPulseStreak_ = 0; }
    // Standby: the primary's stop pulse at `frame`, taken at own `position`:
    // the primary stopped normally. A standby that carries the show keeps
    // it, except when it took over at the very start and the primary stops
    // there too, within a quarter of a second of the own position.
    void noteStopPulse(int64_t frame, int64_t position, int64_t rate);
    // Standby: the primary fell silent for longer than the silence limit
    // after three aligned heartbeats, did not stop normally, and this
    // machine has not taken over yet.
    [[nodiscard]] bool primaryFellSilent(double now) const;
    // Standby: the uptime at which the primary's silence would allow a
    // takeover, while one is possible at all.
    [[nodiscard]] std::optional<double> takeoverDue() const;
    void recordTakeover(int64_t frame) { takeoverFrame_ = frame; }
    // Standby that took over: it stops.
    void endAfterTakeover() { endedAfterTakeover_ = true; }
    // Standby: whether its output plays.
    void setOutputLive(bool live) { outputLive_ = live; }
    // The state a reply built now would report.
    [[nodiscard]] PairStandbyState derivedStandbyState() const;
    // Standby: carries the show but does not play; its silence lets the
    // primary reclaim.
    [[nodiscard]] bool repliesWithheld() const { return takeoverFrame_ && !endedAfterTakeover_ && !outputLive_; }

    // Primary: the standby replied `state` at `frame`, heard at uptime `now`.
    // Took-over sticks until a reclaim; "stopped" leaves the state as it was.
    void noteStandbyReply(PairStandbyState state, int64_t frame, double now);
    // Primary: the standby reported that it took over.
    [[nodiscard]] bool standbyTookOver() const { return standbyState_ == PairStandbyState::tookOver; }
    // Primary: the standby that took over stopped answering for longer than
    // the reclaim limit without having ended normally. The silence counts
    // only from `lastLoss`, the last moment the link lost a datagram: a
    // reply may have been among them, so a flood that makes the link drop
    // never passes for a silent standby.
    [[nodiscard]] bool standbyWentSilent(double now, std::optional<double> lastLoss = std::nullopt) const;
    // Primary: the uptime at which that silence would allow a reclaim.
    [[nodiscard]] std::optional<double> reclaimDue(std::optional<double> lastLoss = std::nullopt) const;
    // Primary: took the show back; forgets the standby's state.
    void recordReclaim();

    // Standby: uptime of the last heartbeat taken.
    [[nodiscard]] std::optional<double> lastPulse() const { return lastPulse_; }
    // Standby: heartbeats in a row that lined up.
    [[nodiscard]] int64_t alignedPulseStreak() const { return alignedPulseStreak_; }
    [[nodiscard]] bool primaryStopped() const { return primaryStopped_; }
    [[nodiscard]] bool outputLive() const { return outputLive_; }
    // Standby: the frame it took over from.
    [[nodiscard]] std::optional<int64_t> takeoverFrame() const { return takeoverFrame_; }
    [[nodiscard]] bool endedAfterTakeover() const { return endedAfterTakeover_; }
    // Primary: the standby's last reported state, none before its first
    // reply and after a reclaim.
    [[nodiscard]] std::optional<PairStandbyState> standbyState() const { return standbyState_; }
    // Primary: uptime of the standby's last reply taken.
    [[nodiscard]] std::optional<double> standbyHeard() const { return standbyHeard_; }
    // Primary: the frame the standby reported taking over from.
    [[nodiscard]] std::optional<int64_t> standbyTakeoverFrame() const { return standbyTakeoverFrame_; }
    // Primary: the standby that took over reported that it stopped.
    [[nodiscard]] bool standbyEnded() const { return standbyEnded_; }
    [[nodiscard]] int64_t reclaims() const { return reclaims_; }

private:
    int64_t begin_ = 0;
    std::optional<double> lastPulse_;
    int64_t alignedPulseStreak_ = 0;
    bool primaryStopped_ = false;
    bool outputLive_ = true;
    std::optional<int64_t> takeoverFrame_;
    bool endedAfterTakeover_ = false;
    std::optional<PairStandbyState> standbyState_;
    std::optional<double> standbyHeard_;
    std::optional<int64_t> standbyTakeoverFrame_;
    bool standbyEnded_ = false;
    int64_t reclaims_ = 0;
};

} // namespace lumetra

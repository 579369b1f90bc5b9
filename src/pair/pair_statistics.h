#pragma once

#include <cstdint>
#include <optional>

namespace lumetra {

// The pair link's figures for the run's summary: what the standby
// verified and found aligned, the least distance it saw to the
// primary, the pulses it refused, the spacing of the primary's heartbeats
// (by uptime and by kernel stamp), and the spacing of the primary's loop
// passes and heartbeats sent. Nothing the link decides depends on them.
class PairStatistics {
public:
    // Standby: a heartbeat was taken, `skew` frames from the own position.
    void noteHeartbeat(int64_t skew);
    // Standby: a heartbeat lined up with the primary's position.
    void noteAligned() { ++validPackets_; }
    // Standby: an authentic pulse was refused for frames outside the show.
    void noteRefused() { ++refusedPulses_; }
    // Standby: `gap` seconds of uptime since the previous heartbeat.
    void notePulseGap(double gap);
    // Standby: a heartbeat's kernel stamp; 0 (none, or not believed) is
    // left out.
    void noteArrival(uint64_t stamp);
    // The run driver's loop called for a heartbeat at uptime `now`: only
    // noted, or (on the primary) measured against the previous call.
    void noteSendCall(double now) { lastSendCall_ = now; }
    void measureSendCall(double now);
    // Primary: a heartbeat went out at uptime `now`.
    void noteSent(double now);

    // Heartbeats taken (stop pulses are not heartbeats).
    [[nodiscard]] int64_t verifiedPackets() const { return verifiedPackets_; }
    // Heartbeats that lined up with the primary's position.
    [[nodiscard]] int64_t validPackets() const { return validPackets_; }
    // The least distance of a heartbeat's frame from the own position.
    [[nodiscard]] std::optional<int64_t> minimumObservedSkew() const { return minimumObservedSkew_; }
    // Authentic pulses refused for frames outside the show.
    [[nodiscard]] int64_t refusedPulses() const { return refusedPulses_; }
    [[nodiscard]] double maximumPulseGap() const { return maximumPulseGap_; }
    // Heartbeat gaps longer than the silence that allows takeover.
    [[nodiscard]] int64_t pulseGapsOverLimit() const { return pulseGapsOverLimit_; }
    [[nodiscard]] double maximumArrivalGap() const { return maximumArrivalGap_; }
    [[nodiscard]] int64_t arrivalGapsOverLimit() const { return arrivalGapsOverLimit_; }
    // The kernel stamp of the last heartbeat that had a believable one.
    [[nodiscard]] uint64_t lastArrival() const { return lastArrival_; }
    [[nodiscard]] std::optional<double> lastSendCall() const { return lastSendCall_; }
    [[nodiscard]] double maximumLoopGap() const { return maximumLoopGap_; }
    [[nodiscard]] double maximumSendGap() const { return maximumSendGap_; }

private:
    int64_t verifiedPackets_ = 0;
    int64_t validPackets_ = 0;
    std::optional<int64_t> minimumObservedSkew_;
    int64_t refusedPulses_ = 0;
    double maximumPulseGap_ = 0;
    int64_t pulseGapsOverLimit_ = 0;
    double maximumArrivalGap_ = 0;
    int64_t arrivalGapsOverLimit_ = 0;
    uint64_t lastArrival_ = 0;
    std::optional<double> lastSendCall_;
    std::optional<double> lastSent_;
    double maximumLoopGap_ = 0;
    double maximumSendGap_ = 0;
};

} // namespace lumetra

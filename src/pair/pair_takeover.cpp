// The standby's takeover and replies, and the primary's view of the standby
// with its reclaim.
#include "pair/pair_link.h"


namespace lumetra {

PairLink::StandbyState PairLink::derivedStandbyState() const {
    if (endedAfterTakeover_) return StandbyState::stopped;
    if (takeoverFrame_) return StandbyState::tookOver;
    if (alignedPulseStreak_ >= 3 && outputLive_) return StandbyState::armed;
    return StandbyState::waiting;
}

void PairLink::reply(double now) {
    if (sending_ || !transport_.peer() || (lastReply_ != 0 && now - lastReply_ < replyInterval)) {
        return;
    }
    if (takeoverFrame_ && !endedAfterTakeover_ && !outputLive_) {
        return;  // carries the show but does not play: silence lets the primary reclaim
    }
    lastReply_ = now;
    const uint64_t sequence = transport_.nextReplySequence();
    const StandbyState state = derivedStandbyState();
    const bool tookOver = state == StandbyState::stopped || state == StandbyState::tookOver;
    PairPulse answer = transport_.pulse(tookOver ? *takeoverFrame_ : begin_, sequence);
    answer.role = "standby";
    answer.state = std::string(pairStandbyStateText(state));
    transport_.send(answer, *transport_.peer());
}

bool PairLink::shouldTakeOver() const {
    return !sending_ && !primaryStopped_ && alignedPulseStreak_ > 2 && !takeoverFrame_ && lastPulse_ &&
           clock_.uptime() - *lastPulse_ > silenceLimit;
}

void PairLink::recordTakeover(int64_t frame) {
    takeoverFrame_ = frame;
}

void PairLink::sendStandbyStop() {
    if (sending_ || !takeoverFrame_) {
        return;
    }
    endedAfterTakeover_ = true;
    lastReply_ = 0;
    reply(clock_.uptime());
}

void PairLink::acceptReply(const PairPulse& pulse, double now) {
    if (pulse.role != "standby" || !transport_.freshReply(pulse.sequence) || !pulse.state) {
        return;
    }
    const std::optional<StandbyState> state = pairStandbyStateFromText(*pulse.state);
    if (!state) {
        return;  // unknown state: not even its sequence is taken
    }
    transport_.takeReply(pulse.sequence);
    standbyHeard_ = now;
    if (*state == StandbyState::stopped) {
        standbyEnded_ = true;
        return;
    }
    if (standbyState_ != StandbyState::tookOver) {
        standbyState_ = *state;  // took-over sticks until a reclaim
    }
    if (*state == StandbyState::tookOver) {
        standbyTakeoverFrame_ = pulse.frame;
    }
}

void PairLink::pollStandby() {
    if (!sending_) {
        return;
    }
    const double now = clock_.uptime();
    transport_.drain(now, [&](const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t) {
        // The standby answers from the pair address itself; anything else
        // costs no MAC.
        const std::optional<PairPulse> pulse = transport_.open(bytes, count, source, transport_.address(), now);
        if (!pulse) {
            return;
        }
        if (!pulse->run) {
            olderPeerRevision_ = pulse->revision.value_or(1);  // an older standby: never taken
            return;
        }
        acceptReply(*pulse, now);
    });
}

bool PairLink::standbyWentSilent() const {
    return sending_ && standbyState_ == StandbyState::tookOver && !standbyEnded_ && standbyHeard_ &&
           clock_.uptime() - *standbyHeard_ > reclaimLimit;
}

void PairLink::recordReclaim() {
    standbyState_.reset();
    ++reclaims_;
}

} // namespace lumetra

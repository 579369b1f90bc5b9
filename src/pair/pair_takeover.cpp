// The standby's takeover and replies, and the primary's view of the standby
// with its reclaim.
#include "pair/pair_link.h"

namespace lumetra {

void PairLink::reply(double now) {
    if (sending_ || !transport_.peer() || (lastReply_ != 0 && now - lastReply_ < replyInterval)) {
        return;
    }
    if (takeover_.repliesWithheld()) {
        return;  // carries the show but does not play: silence lets the primary reclaim
    }
    lastReply_ = now;
    const uint64_t sequence = transport_.nextReplySequence();
    const StandbyState state = takeover_.derivedStandbyState();
    const bool tookOver = state == StandbyState::stopped || state == StandbyState::tookOver;
    PairPulse answer = transport_.pulse(tookOver ? *takeover_.takeoverFrame() : begin_, sequence);
    answer.role = "standby";
    answer.state = std::string(pairStandbyStateText(state));
    transport_.send(answer, *transport_.peer());
}

bool PairLink::shouldTakeOver() const {
    return !sending_ && takeover_.primaryFellSilent(clock_.uptime());
}

void PairLink::recordTakeover(int64_t frame) {
    takeover_.recordTakeover(frame);
}

void PairLink::sendStandbyStop() {
    if (sending_ || !takeover_.takeoverFrame()) {
        return;
    }
    takeover_.endAfterTakeover();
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
    takeover_.noteStandbyReply(*state, pulse.frame, now);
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
    return sending_ && takeover_.standbyWentSilent(clock_.uptime());
}

void PairLink::recordReclaim() {
    takeover_.recordReclaim();
}

} // namespace lumetra

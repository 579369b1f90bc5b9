// The standby's takeover and replies, and the primary's view of the standby
// with its reclaim.
#include "pair/pair_link.h"

#include <algorithm>

namespace lumetra {

namespace {

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

void PairLink::reply(double now) {
    if (sending_) {
        return;
    }
    if (takeover_.repliesWithheld()) {
        return;  // carries the show but does not play: silence lets the primary reclaim
    }
    for (PairReplyTargets::Target* target : replyTargets_.due(now, replyInterval, transport_.run())) {
        replyTo(*target, now);
    }
}

void PairLink::replyTo(PairReplyTargets::Target& target, double now) {
    target.lastReply = now;
    const uint64_t sequence = transport_.nextReplySequence();
    const StandbyState state = takeover_.derivedStandbyState();
    const bool tookOver = state == StandbyState::stopped || state == StandbyState::tookOver;
    PairPulse answer = transport_.pulse(tookOver ? *takeover_.takeoverFrame() : begin_, sequence);
    answer.role = "standby";
    answer.state = std::string(pairStandbyStateText(state));
    answer.primaryRun = target.run;
    answer.challenge = transport_.challenge();
    answer.answers = target.newest;
    if (target.reply) {
        transport_.send(answer, *target.reply);
    }
    if (!target.reply || !sameAddress(*target.reply, target.source)) {
        transport_.send(answer, target.source);
    }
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
    replyTargets_.dueAtOnce();
    reply(clock_.uptime());
}

void PairLink::acceptReply(const PairPulse& pulse, double now) {
    if (pulse.role != "standby" || !pulse.state || !pulse.challenge) {
        return;
    }
    if (pulse.challenge != transport_.answeredChallenge()) {
        // A standby not heard before counts only once it answers a heartbeat
        // sent just now: a recording of an earlier standby answers old ones.
        if (!pulse.answers || !transport_.recentlySent(*pulse.answers, now)) {
            return;
        }
        transport_.answerChallenge(*pulse.challenge);
    }
    if (!transport_.freshReply(pulse.sequence)) {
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
    transport_.drain(now, [&](const uint8_t* bytes, size_t count, const sockaddr_in&, uint64_t) {
        // Judged by what it says, whatever address carries it.
        const std::optional<PairPulse> pulse = transport_.open(bytes, count);
        if (!pulse) {
            return;
        }
        transport_.noteVerified();
        if (!pulse->role) {
            return;  // a primary's pulse: not for a primary
        }
        if (pulse->revision.value_or(1) < revision || !pulse->primaryRun) {
            olderPeerRevision_ = pulse->revision.value_or(1);  // an older standby: never taken
            return;
        }
        if (*pulse->primaryRun != transport_.run()) {
            return;  // it answers another run of a primary
        }
        acceptReply(*pulse, now);
    });
}

bool PairLink::standbyWentSilent() const {
    return sending_ && takeover_.standbyWentSilent(clock_.uptime(), lastLoss());
}

void PairLink::recordReclaim() {
    takeover_.recordReclaim();
}

std::optional<double> PairLink::decisionDue() const {
    if (sending_) {
        return takeover_.reclaimDue(lastLoss());
    }
    return takeover_.takeoverDue();
}

} // namespace lumetra

// The standby's receiving: taking the primary's heartbeats and stop pulses
// that answer this standby's challenge, in order and within the show,
// measuring their spacing, and following the primary's position with them.
#include "pair/pair_link.h"

#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"
#include "pair/pair_frame_math.h"

#include <algorithm>

namespace lumetra {

bool PairLink::withinShow(const PairPulse& pulse, int64_t rate) const {
    const int64_t margin = saturatingProduct(std::max<int64_t>(rate, 0), frameMarginSeconds);
    const int64_t wait = saturatingProduct(std::max<int64_t>(rate, 0), waitMarginSeconds);
    const int64_t end = saturatingSum(showFrames_.value_or(saturatingSum(begin_, wait)), margin);
    const int64_t earliest = saturatingDifference(begin_, wait);
    const auto inside = [&](int64_t frame, int64_t from) { return frame >= from && frame <= end; };
    return inside(pulse.frame, saturatingDifference(begin_, margin)) &&
           (!pulse.content || inside(*pulse.content, earliest)) && (!pulse.host || inside(*pulse.host, earliest));
}

double PairLink::uptimeOf(uint64_t stamp, double now) const {
    // Kernel stamps are the system's host clock: their age is taken on it.
    const uint64_t host = show_host_time();
    if (stamp == 0 || stamp > host) {
        return now;
    }
    return std::min(now, clock_.uptime() - double(host - stamp) / hostTicksPerSecond);
}

std::optional<double> PairLink::lastLoss() const {
    const uint64_t loss = transport_.receiveCounts().lastLoss;
    if (loss == 0) {
        return std::nullopt;
    }
    return uptimeOf(loss, clock_.uptime());
}

void PairLink::notePulseArrival(double arrival, uint64_t stamp) {
    if (const std::optional<double> lastPulse = takeover_.lastPulse()) {
        statistics_.notePulseGap(std::max(0.0, arrival - *lastPulse));
    }
    takeover_.noteHeartbeat(std::max(arrival, takeover_.lastPulse().value_or(arrival)));
    statistics_.noteArrival(stamp);
}

void PairLink::receive(int64_t position, int64_t rate, const std::function<int64_t(uint64_t)>& positionAtHost) {
    if (sending_) {
        return;
    }
    following_.notePosition(position);
    const double now = clock_.uptime();
    transport_.drain(now, [&](const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t stamp) {
        takeHeartbeatDatagram(bytes, count, source, stamp, position, rate, positionAtHost, now);
    });
    reply(now);
}

void PairLink::takeHeartbeatDatagram(const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t stamp,
                                     int64_t position, int64_t rate,
                                     const std::function<int64_t(uint64_t)>& positionAtHost, double now) {
    const std::optional<PairPulse> pulse = transport_.open(bytes, count);
    if (!pulse) {
        return;  // authentic, but of another show, start or format
    }
    transport_.noteVerified();
    if (pulse->role) {
        return;  // a reply (our own looped back)
    }
    if (pulse->revision.value_or(1) < revision || !pulse->primaryRun) {
        olderPeerRevision_ = pulse->revision.value_or(1);  // an older primary: never taken
        return;
    }
    // Whatever address carries it, an authentic primary is answered, so that
    // it learns this standby's challenge.
    replyTargets_.note(*pulse->primaryRun, pulse->sequence, pulse->reply, source, now, transport_.run());
    if (pulse->challenge != transport_.challenge()) {
        ++unansweredPulses_;  // made before it heard this standby: proves nothing about now
        return;
    }
    if (!transport_.freshFromPrimary(*pulse->primaryRun, pulse->sequence)) {
        return;  // duplicate, overtaken, or another run than the one taken
    }
    if (!withinShow(*pulse, rate)) {
        statistics_.noteRefused();
        return;
    }
    // The first pulse that answered the challenge names the run for good.
    transport_.takeFromPrimary(*pulse->primaryRun, pulse->sequence);
    primaryRevision_ = pulse->revision.value_or(1);
    if (pulse->stopping == true) {
        takeover_.noteStopPulse(pulse->frame, position, rate);
        return;
    }
    notePulseArrival(uptimeOf(stamp, now), stamp);
    statistics_.noteHeartbeat(saturatingMagnitude(saturatingDifference(pulse->frame, position)));
    follow(*pulse, position, rate, positionAtHost, stamp, now);
}

void PairLink::follow(const PairPulse& pulse, int64_t position, int64_t rate,
                      const std::function<int64_t(uint64_t)>& positionAtHost, uint64_t stamp, double now) {
    if (!takeover_.takeoverFrame() && pulse.content) {
        // The own position when the heartbeat arrived, by its kernel stamp
        // where there is one.
        const int64_t own = positionAtHost ? positionAtHost(stamp != 0 ? stamp : clock_.hostTime()) : position;
        if (!following_.sample(pulse, own, rate, stamp == 0, now)) {
            takeover_.breakStreak();  // too far apart to count
            return;
        }
    }
    if (following_.aligns(pulse, position, rate)) {
        takeover_.noteAligned();
        statistics_.noteAligned();
    } else {
        takeover_.breakStreak();
    }
}

std::optional<int64_t> PairLink::followCorrection(int64_t rate) {
    const double now = clock_.uptime();
    if (sending_ || takeover_.takeoverFrame()) {
        return std::nullopt;
    }
    return following_.correction(rate, now, takeover_.alignedPulseStreak());
}

} // namespace lumetra

// The standby's receiving: taking the primary's heartbeats and stop pulses
// of this run only, in order and within the show, measuring their spacing,
// and following the primary's position with them.
#include "pair/pair_link.h"

#include "engine/core/show_engine.h"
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

void PairLink::notePulseArrival(double now, uint64_t stamp) {
    if (const std::optional<double> lastPulse = takeover_.lastPulse()) {
        statistics_.notePulseGap(now - *lastPulse);
    }
    takeover_.noteHeartbeat(now);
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
    statistics_.noteReceived();
    // Junk, and anything not from the primary once it is known, costs no MAC.
    const std::optional<PairPulse> pulse = transport_.open(bytes, count, source, transport_.peer(), now);
    if (!pulse) {
        return;
    }
    if (pulse->role) {
        return;  // a reply (our own looped back)
    }
    if (!pulse->run) {
        olderPeerRevision_ = pulse->revision.value_or(1);  // an older primary: never taken
        return;
    }
    if (transport_.run().empty() && pulse->stopping == true) {
        return;  // the run is learned from a heartbeat; a stop before one may be an old run's
    }
    if (!transport_.freshFromPrimary(pulse->sequence)) {
        return;  // duplicate, overtaken, or replayed
    }
    if (!withinShow(*pulse, rate)) {
        statistics_.noteRefused();
        return;
    }
    // The first pulse taken names the run; its source is the primary's address.
    transport_.takeFromPrimary(*pulse, source);
    primaryRevision_ = pulse->revision.value_or(1);
    if (pulse->stopping == true) {
        takeover_.noteStopPulse(pulse->frame, position, rate);
        return;
    }
    const uint64_t believed = transport_.believableStamp(stamp, show_host_time());
    notePulseArrival(now, believed);
    statistics_.noteHeartbeat(saturatingMagnitude(saturatingDifference(pulse->frame, position)));
    follow(*pulse, position, rate, positionAtHost, believed, stamp != 0 && believed == 0, now);
}

void PairLink::follow(const PairPulse& pulse, int64_t position, int64_t rate,
                      const std::function<int64_t(uint64_t)>& positionAtHost, uint64_t stamp, bool stampStale,
                      double now) {
    if (!takeover_.takeoverFrame() && pulse.content) {
        // The own position when the heartbeat arrived, by its kernel stamp
        // where there is a believable one.
        const int64_t own = positionAtHost ? positionAtHost(stamp != 0 ? stamp : clock_.hostTime()) : position;
        if (!following_.sample(pulse, own, rate, stampStale, now)) {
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

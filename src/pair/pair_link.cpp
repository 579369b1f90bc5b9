// Creation and the primary's heartbeats and stop pulses.
#include "pair/pair_link.h"

#include <utility>

namespace lumetra {

// The check runs as an argument of the delegated constructor, so a bad address or key throws
// before any member exists.
PairLink::PairLink(const std::string& endpoint, bool sending, std::string_view pairKey, std::string package,
                   double epoch, int64_t begin, const PairClock& clock)
    : PairLink(checkPairEndpoint(endpoint, pairKey), sending, std::move(package), epoch, begin, clock) {}

PairLink::PairLink(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin,
                   const PairClock& clock)
    : clock_(clock),
      sending_(sending),
      begin_(begin),
      transport_(checked, sending, std::move(package), epoch, begin),
      takeover_(begin),
      following_(begin),
      heartbeatGate_(clock, begin) {}

void PairLink::send(const PlaybackReport& report, int64_t rate) {
    const double now = clock_.uptime();
    if (!sending_) {
        statistics_.noteSendCall(now);
        return;
    }
    statistics_.measureSendCall(now);
    if (takeover_.standbyTookOver() || !heartbeatGate_.allows(report, now, rate)) {
        return;
    }
    const uint64_t sequence = transport_.nextSequence(now);
    statistics_.noteSent(now);

    PairPulse heartbeat = transport_.pulse(report.position, sequence);
    heartbeat.host = report.hostPosition;
    if (report.position > begin_) {
        heartbeat.content =
            report.hostPosition.value_or(report.position) + report.endpoints.front().clockErrorFrames;
    } else {
        heartbeat.content = report.hostPosition;  // count-in: the host clock's word only
    }
    transport_.send(heartbeat, transport_.address());
}

void PairLink::sendStop(int64_t position) {
    if (!sending_) {
        return;
    }
    if (takeover_.standbyTookOver() && position != begin_) {
        return;
    }
    PairPulse stop = transport_.pulse(position, transport_.nextSequence(clock_.uptime()));
    stop.stopping = true;
    transport_.send(stop, transport_.address());
}

} // namespace lumetra

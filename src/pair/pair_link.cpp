// Creation and the primary's heartbeats and stop pulses.
#include "pair/pair_link.h"

#include "engine/show_engine.h"

#include <algorithm>
#include <utility>

namespace lumetra {

PairLink::PairLink(const std::string& endpoint, bool sending, std::string_view secret, std::string package,
                   double epoch, int64_t begin, const PairClock& clock)
    : PairLink(checkPairEndpoint(endpoint, secret), sending, std::move(package), epoch, begin, clock) {}

PairLink::PairLink(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin,
                   const PairClock& clock)
    : clock_(clock),
      sending_(sending),
      begin_(begin),
      transport_(checked, sending, std::move(package), epoch, begin),
      takeover_(begin),
      following_(begin) {}

bool PairLink::starving(const EndpointReport& endpoint, double now, int64_t rate) {
    // Frames the audio server dropped are heard like the ring's own underruns.
    dropouts_.push_back(
        DropoutSample{now, endpoint.underrunFrames + endpoint.serverDropouts, endpoint.malformedBuffers});
    while (now - dropouts_.front().at > 1.0) {
        dropouts_.pop_front();
    }
    const DropoutSample& oldest = dropouts_.front();
    const DropoutSample& newest = dropouts_.back();
    const uint64_t underrun = newest.underrunFrames - oldest.underrunFrames;
    const uint64_t malformed = newest.malformedBuffers - oldest.malformedBuffers;
    const bool underrunning = rate < 20 ? underrun > 0 : underrun > uint64_t(rate / 20);
    return underrunning || malformed > 2;
}

bool PairLink::heartbeatAllowed(const PlaybackReport& report, double now, int64_t rate) {
    if (takeover_.standbyTookOver() || report.error || report.finished || report.endpoints.empty()) {
        return false;
    }
    const EndpointReport& output = report.endpoints.front();
    // Starving, or lost: its device went away, and the standby must take
    // over at once rather than after the callback silence.
    if (starving(output, now, rate) || output.isLost()) {
        return false;
    }
    if (begin_ < report.position) {
        // Silent once the output has not called back for more than 120 ms.
        return output.nextFrame >= 1 && output.firstHostTime != 0 &&
               show_host_plus_seconds(output.lastHostTime, silenceLimit) >= clock_.hostTime();
    }
    const double countInNow = clock_.uptime();
    if (output.callbacks != lastCallbacks_) {
        lastCallbacks_ = output.callbacks;
        lastCallbackChange_ = countInNow;
    }
    return output.callbacks != 0 && countInNow - lastCallbackChange_ <= silenceLimit;
}

void PairLink::send(const PlaybackReport& report, int64_t rate) {
    const double now = clock_.uptime();
    if (!sending_) {
        statistics_.noteSendCall(now);
        return;
    }
    statistics_.measureSendCall(now);
    if (!heartbeatAllowed(report, now, rate)) {
        return;
    }
    const uint64_t sequence = transport_.nextSequence();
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
    PairPulse stop = transport_.pulse(position, transport_.nextSequence());
    stop.stopping = true;
    transport_.send(stop, transport_.address());
}

} // namespace lumetra

// Creation, sealing and the primary's heartbeats and stop pulses.
#include "pair/pair_link.h"

#include "engine/core/show_engine.h"
#include "pair/pair_run_identity.h"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>

namespace lumetra {

PairLink::PairLink(const std::string& endpoint, bool sending, std::string_view secret, std::string package,
                   double epoch, int64_t begin, const PairClock& clock)
    : PairLink(checkPairEndpoint(endpoint, secret), sending, std::move(package), epoch, begin, clock) {}

PairLink::PairLink(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin,
                   const PairClock& clock)
    : clock_(clock),
      sending_(sending),
      address_(checked.address),
      package_(std::move(package)),
      epoch_(epoch),
      begin_(begin),
      socket_(checked.address, !sending),
      run_(sending ? newPairRunIdentity() : std::string()) {
    // Copied only once nothing can fail: a link that was never made holds no key.
    key_ = checked.key;
}

PairLink::~PairLink() { OPENSSL_cleanse(key_.data(), key_.size()); }

PairPulse PairLink::pulseHeader(int64_t frame, uint64_t sequence) const {
    PairPulse pulse;
    pulse.package = package_;
    pulse.startUTC = epoch_;
    pulse.startFrame = begin_;
    pulse.frame = frame;
    pulse.sequence = sequence;
    pulse.revision = revision;
    if (!run_.empty()) pulse.run = run_;
    return pulse;
}

void PairLink::transmit(const PairPulse& pulse, const sockaddr_in& to) {
    const std::optional<std::string> datagram = sealPairPulse(pulse, key_);
    if (!datagram) {
        return;  // cannot be encoded: skipped without a trace
    }
    const int error = socket_.sendTo(datagram->data(), datagram->size(), to);
    if (error != 0) {
        ++sendFailures_;
        lastSendError_ = error;
    }
}

std::optional<PairPulse> PairLink::verified(const uint8_t* bytes, size_t count) const {
    return verifyPairDatagram(bytes, count, key_, PairPulseScope{package_, epoch_, begin_, run_});
}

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
    if (standbyState_ == StandbyState::tookOver || report.error || report.finished || report.endpoints.empty()) {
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
        lastSendCall_ = now;
        return;
    }
    if (lastSendCall_) {
        maximumLoopGap_ = std::max(maximumLoopGap_, now - *lastSendCall_);
    }
    lastSendCall_ = now;
    if (!heartbeatAllowed(report, now, rate)) {
        return;
    }
    ++sequence_;
    if (lastSent_) {
        maximumSendGap_ = std::max(maximumSendGap_, now - *lastSent_);
    }
    lastSent_ = now;

    PairPulse heartbeat = pulseHeader(report.position, sequence_);
    heartbeat.host = report.hostPosition;
    if (report.position > begin_) {
        heartbeat.content =
            report.hostPosition.value_or(report.position) + report.endpoints.front().clockErrorFrames;
    } else {
        heartbeat.content = report.hostPosition;  // count-in: the host clock's word only
    }
    transmit(heartbeat, address_);
}

void PairLink::sendStop(int64_t position) {
    if (!sending_) {
        return;
    }
    if (standbyState_ == StandbyState::tookOver && position != begin_) {
        return;
    }
    ++sequence_;
    PairPulse stop = pulseHeader(position, sequence_);
    stop.stopping = true;
    transmit(stop, address_);
}

} // namespace lumetra

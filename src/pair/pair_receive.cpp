// The standby's side of the transport: draining heartbeats and measuring
// their spacing.
#include "pair/pair_link.h"

#include "engine/show_host_clock.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace lumetra {

void PairLink::notePulseArrival(double now, uint64_t stamp) {
    if (lastPulse_) {
        const double gap = now - *lastPulse_;
        maximumPulseGap_ = std::max(maximumPulseGap_, gap);
        if (gap > silenceLimit) ++pulseGapsOverLimit_;
    }
    lastPulse_ = now;
    if (stamp != 0) {
        if (lastArrival_ != 0 && lastArrival_ < stamp) {
            const double gap = double(stamp - lastArrival_) / hostTicksPerSecond;
            maximumArrivalGap_ = std::max(maximumArrivalGap_, gap);
            if (gap > silenceLimit) ++arrivalGapsOverLimit_;
        }
        lastArrival_ = stamp;
    }
}

void PairLink::receive(int64_t position, int64_t rate, const std::function<int64_t(uint64_t)>& positionAtHost) {
    if (sending_) {
        return;
    }
    lastPositionSeen_ = position;
    const double now = clock_.uptime();
    std::array<uint8_t, pairDatagramLimit> buffer;
    for (int i = 0; i < maximumDatagramsPerCall; ++i) {
        sockaddr_in source{};
        uint64_t stamp = 0;
        const int64_t count = socket_.receive(buffer.data(), buffer.size(), source, stamp);
        if (count < 0) {
            break;
        }
        ++receivedPackets_;
        const std::optional<PairPulse> pulse = verified(buffer.data(), size_t(count));
        if (!pulse || pulse->role) {
            continue;  // forged, foreign, or a reply (our own looped back)
        }
        peer_ = source;
        if (sawSequence_ && pulse->sequence <= sequence_) {
            continue;  // duplicate or overtaken
        }
        sawSequence_ = true;
        sequence_ = pulse->sequence;
        primaryRevision_ = pulse->revision.value_or(1);
        if (pulse->stopping == true) {
            applyStopPulse(*pulse, position, rate);
            continue;
        }
        notePulseArrival(now, stamp);
        ++verifiedPackets_;
        const int64_t skew = std::llabs(pulse->frame - position);
        minimumObservedSkew_ = std::min(minimumObservedSkew_.value_or(skew), skew);
        if (sampleDistance(*pulse, position, rate, positionAtHost, stamp, now)) {
            checkAlignment(*pulse, position, rate);
        }
    }
    reply(now);
}

void PairLink::applyStopPulse(const PairPulse& pulse, int64_t position, int64_t rate) {
    // A standby that carries the show keeps it, except when it took over at
    // the very start and the primary stops there too.
    if (!takeoverFrame_ ||
        (*takeoverFrame_ == begin_ && pulse.frame == begin_ && position - pulse.frame <= rate / 4)) {
        primaryStopped_ = true;
    }
}

} // namespace lumetra

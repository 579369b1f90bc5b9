// The standby's side of the transport: draining the socket, dropping junk
// before any work, taking the primary's heartbeats of this run only, and
// measuring their spacing.
#include "pair/pair_link.h"

#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"
#include "pair/pair_frame_math.h"

#include <algorithm>
#include <array>

namespace lumetra {

namespace {

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

uint64_t ticksOf(double seconds) {
    return uint64_t(seconds * hostTicksPerSecond);
}

// Slack between the kernel's stamp and the host time a drain began.
constexpr double stampSlack = 0.002;

} // namespace

void PairLink::drainSocket(double now,
                           const std::function<void(const uint8_t*, size_t, const sockaddr_in&, uint64_t)>& take) {
    std::array<uint8_t, pairDatagramLimit> buffer;
    const uint64_t start = show_host_time();
    const uint64_t deadline = start + ticksOf(drainBudget);
    bool emptied = false;
    for (int read = 1;; ++read) {
        sockaddr_in source{};
        uint64_t stamp = 0;
        const int64_t count = socket_.receive(buffer.data(), buffer.size(), source, stamp, kernelDropCount_);
        if (count < 0) {
            emptied = true;
            break;
        }
        take(buffer.data(), size_t(count), source, stamp);
        if (read >= drainMinimum && show_host_time() >= deadline) {
            break;
        }
    }
    traffic_.noteKernelDrops(kernelDropCount_);
    if (!emptied) {
        traffic_.noteDrainCut();
    }
    traffic_.endDrain(now);
    lastDrainStart_ = start;
    lastDrainEmptied_ = emptied;
}

uint64_t PairLink::believableStamp(uint64_t stamp, uint64_t readAt) {
    if (stamp == 0) {
        return 0;
    }
    const uint64_t age = readAt > stamp ? readAt - stamp : 0;
    // A datagram stamped before the previous drain began was in the socket
    // when that drain read it empty: its stamp is wrong, not its arrival.
    const bool beforeLastDrain =
        lastDrainEmptied_ && lastDrainStart_ > ticksOf(stampSlack) && stamp < lastDrainStart_ - ticksOf(stampSlack);
    if (age > ticksOf(staleStampLimit) || beforeLastDrain) {
        ++staleStamps_;
        return 0;
    }
    return stamp;
}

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
    drainSocket(now, [&](const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t stamp) {
        takeHeartbeatDatagram(bytes, count, source, stamp, position, rate, positionAtHost, now);
    });
    reply(now);
}

void PairLink::takeHeartbeatDatagram(const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t stamp,
                                     int64_t position, int64_t rate,
                                     const std::function<int64_t(uint64_t)>& positionAtHost, double now) {
    ++receivedPackets_;
    // Junk, and anything not from the primary once it is known, costs no MAC.
    if (!plausiblePairDatagram(bytes, count) || (peer_ && !sameAddress(source, *peer_))) {
        traffic_.noteJunk(now);
        return;
    }
    const std::optional<PairPulse> pulse = verified(bytes, count);
    if (!pulse) {
        traffic_.noteUnverified(now);  // forged, another key, show, start or run
        return;
    }
    traffic_.noteVerified();
    if (pulse->role) {
        return;  // a reply (our own looped back)
    }
    if (!pulse->run) {
        olderPeerRevision_ = pulse->revision.value_or(1);  // an older primary: never taken
        return;
    }
    if (run_.empty() && pulse->stopping == true) {
        return;  // the run is learned from a heartbeat; a stop before one may be an old run's
    }
    if (sawSequence_ && pulse->sequence <= sequence_) {
        return;  // duplicate, overtaken, or replayed
    }
    if (!withinShow(*pulse, rate)) {
        ++refusedPulses_;
        return;
    }
    // The first heartbeat taken names the run and the primary's address for good.
    if (run_.empty()) {
        run_ = *pulse->run;
    }
    peer_ = source;
    sawSequence_ = true;
    sequence_ = pulse->sequence;
    primaryRevision_ = pulse->revision.value_or(1);
    if (pulse->stopping == true) {
        applyStopPulse(*pulse, position, rate);
        return;
    }
    const uint64_t believed = believableStamp(stamp, show_host_time());
    notePulseArrival(now, believed);
    ++verifiedPackets_;
    const int64_t skew = saturatingMagnitude(saturatingDifference(pulse->frame, position));
    minimumObservedSkew_ = std::min(minimumObservedSkew_.value_or(skew), skew);
    if (sampleDistance(*pulse, position, rate, positionAtHost, believed, stamp != 0 && believed == 0, now)) {
        checkAlignment(*pulse, position, rate);
    }
}

void PairLink::applyStopPulse(const PairPulse& pulse, int64_t position, int64_t rate) {
    // A standby that carries the show keeps it, except when it took over at
    // the very start and the primary stops there too.
    if (!takeoverFrame_ ||
        (*takeoverFrame_ == begin_ && pulse.frame == begin_ &&
         saturatingDifference(position, pulse.frame) <= rate / 4)) {
        primaryStopped_ = true;
    }
}

} // namespace lumetra

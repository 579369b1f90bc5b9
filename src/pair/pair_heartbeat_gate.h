#pragma once

#include "engine/playback_report.h"
#include "pair/pair_clock.h"

#include <cstdint>
#include <deque>

namespace lumetra {

// The primary's check of its own output before each heartbeat: none while
// the run failed or finished, while output A starves or was lost, or while
// it has stopped calling back, so that the standby takes over as soon as
// the primary cannot play.
class PairHeartbeatGate {
public:
    PairHeartbeatGate(const PairClock& clock, int64_t begin) : clock_(clock), begin_(begin) {}

    // Whether `report`, read at uptime `now`, allows a heartbeat.
    [[nodiscard]] bool allows(const PlaybackReport& report, double now, int64_t rate);

    // During count-in: output A's callback count as last seen.
    [[nodiscard]] uint64_t lastCallbacks() const { return lastCallbacks_; }

private:
    // One sample of output A's cumulative trouble counters.
    struct DropoutSample {
        double at = 0;
        uint64_t underrunFrames = 0;  // the ring's underruns and the server's dropouts
        uint64_t malformedBuffers = 0;
    };

    // More than a twentieth of a second of underruns, or more than two
    // malformed buffers, within the last second.
    [[nodiscard]] bool starving(const EndpointReport& endpoint, double now, int64_t rate);

    const PairClock& clock_;
    int64_t begin_ = 0;
    std::deque<DropoutSample> dropouts_;
    uint64_t lastCallbacks_ = 0;
    double lastCallbackChange_ = 0;  // uptime
};

} // namespace lumetra

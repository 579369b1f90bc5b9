// The primary's check of its own output before each heartbeat.
#include "pair/pair_heartbeat_gate.h"

#include "engine/core/show_engine.h"
#include "pair/pair_takeover_state.h"

namespace lumetra {

bool PairHeartbeatGate::starving(const EndpointReport& endpoint, double now, int64_t rate) {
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

bool PairHeartbeatGate::allows(const PlaybackReport& report, double now, int64_t rate) {
    if (report.error || report.finished || report.endpoints.empty()) {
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
               show_host_plus_seconds(output.lastHostTime, PairTakeoverState::silenceLimit) >= clock_.hostTime();
    }
    // During count-in: silent once the callback count has not moved for
    // more than 120 ms.
    const double countInNow = clock_.uptime();
    if (output.callbacks != lastCallbacks_) {
        lastCallbacks_ = output.callbacks;
        lastCallbackChange_ = countInNow;
    }
    return output.callbacks != 0 && countInNow - lastCallbackChange_ <= PairTakeoverState::silenceLimit;
}

} // namespace lumetra

/*
 * Judges whether the first output is playing: live() notes each change of the callback count it
 * sees, and stalled() measures the time since the last one.
 */
#include "pair/standby_output_watch.h"

#include "engine/core/show_engine.h"
#include "pair/pair_link.h"

namespace lumetra {

bool StandbyOutputWatch::live(const PlaybackReport& report, int64_t begin, int64_t rate, double now,
                              uint64_t hostNow) {
    if (report.endpoints.empty()) {
        return false;
    }
    const EndpointReport& output = report.endpoints.front();
    // Noted before either verdict below, so the time of the last change stays current after host
    // times take over.
    if (output.callbacks != lastCallbacks_) {
        lastCallbacks_ = output.callbacks;
        lastChange_ = now;
    }
    if (output.firstHostTime != 0) {
        return show_host_plus_seconds(output.lastHostTime, PairLink::silenceLimit) >= hostNow;
    }
    // Not yet on the timeline: fine while it is called back, early enough.
    return output.callbacks != 0 && report.hostPosition.value_or(report.position) < begin + rate / 8 &&
           output.malformedBuffers == 0 && !stalled(now);
}

bool StandbyOutputWatch::stalled(double now) const {
    return now - lastChange_ > PairLink::silenceLimit;
}

} // namespace lumetra

// The pair link's figures for the run's summary.
#include "pair/pair_statistics.h"

#include "engine/core/show_host_clock.h"
#include "pair/pair_takeover_state.h"

#include <algorithm>

namespace lumetra {

void PairStatistics::noteHeartbeat(int64_t skew) {
    ++verifiedPackets_;
    // The first heartbeat is compared with itself, so no artificial starting value enters the
    // minimum.
    minimumObservedSkew_ = std::min(minimumObservedSkew_.value_or(skew), skew);
}

void PairStatistics::notePulseGap(double gap) {
    maximumPulseGap_ = std::max(maximumPulseGap_, gap);
    if (gap > PairTakeoverState::silenceLimit) ++pulseGapsOverLimit_;
}

void PairStatistics::noteArrival(uint64_t stamp) {
    // A missing stamp keeps the old reference: stamps at 1.00 s, none, then 1.20 s yield one gap
    // of 0.20 s, over the 0.12 s limit.
    if (stamp == 0) {
        return;
    }
    // The order check keeps the unsigned subtraction from wrapping; an earlier stamp yields no gap
    // but still becomes the reference.
    if (lastArrival_ != 0 && lastArrival_ < stamp) {
        const double gap = double(stamp - lastArrival_) / hostTicksPerSecond;
        maximumArrivalGap_ = std::max(maximumArrivalGap_, gap);
        if (gap > PairTakeoverState::silenceLimit) ++arrivalGapsOverLimit_;
    }
    lastArrival_ = stamp;
}

void PairStatistics::measureSendCall(double now) {
    // The first call has no predecessor and only sets the reference.
    if (lastSendCall_) {
        maximumLoopGap_ = std::max(maximumLoopGap_, now - *lastSendCall_);
    }
    lastSendCall_ = now;
}

void PairStatistics::noteSent(double now) {
    if (lastSent_) {
        maximumSendGap_ = std::max(maximumSendGap_, now - *lastSent_);
    }
    lastSent_ = now;
}

} // namespace lumetra

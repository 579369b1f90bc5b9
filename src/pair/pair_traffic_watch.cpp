#include "pair/pair_traffic_watch.h"

namespace lumetra {

namespace {

int64_t refused(const PairReceiveCounts& counts) {
    return counts.junk + counts.unverified + counts.duplicates + counts.throttled;
}

int64_t lost(const PairReceiveCounts& counts) {
    return counts.kernelDrops + counts.queueDrops;
}

} // namespace

void PairTrafficWatch::observe(const PairReceiveCounts& counts, bool verified, double now) {
    if (!windowStart_) {
        windowStart_ = now;
    } else if (now - *windowStart_ >= window) {
        floodedBefore_ = floodedNow_;
        floodedNow_ = false;
        windowStart_ = now;
        windowJunk_ = 0;
        windowLost_ = 0;
    }
    windowJunk_ += refused(counts) - refused(counts_);
    windowLost_ += lost(counts) - lost(counts_);
    if (counts.unverified > counts_.unverified) {
        if (!unverifiedSince_) unverifiedSince_ = now;
        lastUnverified_ = now;
    }
    if (verified) {
        unverifiedSince_.reset();
    }
    counts_ = counts;
    if (!floodedNow_ && (windowJunk_ >= floodJunk || windowLost_ > 0)) {
        floodedNow_ = true;
        ++floodedWindows_;
    }
}

bool PairTrafficWatch::onlyUnverified(double now) const {
    return unverifiedSince_ && now - *unverifiedSince_ >= unverifiedLimit && now - lastUnverified_ <= window;
}

} // namespace lumetra

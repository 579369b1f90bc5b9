/*
 * Tallies unwanted traffic in lifetime totals and per-window counts. judge() marks a window
 * flooded as soon as a limit is met, and endDrain(), called after a drain's notes, closes it once
 * a second has passed.
 */
#include "pair/pair_traffic_watch.h"

namespace lumetra {

void PairTrafficWatch::noteJunk(double now) {
    ++junk_;
    ++windowJunk_;
    if (!windowStart_) windowStart_ = now;
    judge();
}

void PairTrafficWatch::noteUnverified(double now) {
    ++unverified_;
    ++windowJunk_;  // forgeries at a flood's rate are a flood too
    if (!windowStart_) windowStart_ = now;
    // Keeps the first time since the last verified pulse, so onlyUnverified() can measure the
    // whole stretch.
    if (!unverifiedSince_) unverifiedSince_ = now;
    lastUnverified_ = now;
    judge();
}

void PairTrafficWatch::noteVerified() {
    unverifiedSince_.reset();
}

void PairTrafficWatch::noteKernelDrops(uint32_t runningCount) {
    // The kernel's counter is 32 bits and wraps; the difference does too.
    const uint32_t added = runningCount - lastDropCount_;
    // Going from 4294967290 to 4 adds 10.
    lastDropCount_ = runningCount;
    kernelDrops_ += added;
    windowDrops_ += added;
    judge();
}

void PairTrafficWatch::noteDrainCut() {
    ++drainsCut_;
    ++windowCuts_;
    judge();
}

void PairTrafficWatch::judge() {
    // The flag check counts each flooded window once, however many notes follow.
    if (!floodedNow_ && (windowJunk_ >= floodJunk || windowDrops_ > 0 || windowCuts_ > 0)) {
        floodedNow_ = true;
        ++floodedWindows_;
    }
}

void PairTrafficWatch::endDrain(double now) {
    if (!windowStart_) {
        windowStart_ = now;
        return;
    }
    if (now - *windowStart_ < window) return;
    // The verdict carries over one window, so flooded() does not drop the moment a window closes.
    floodedBefore_ = floodedNow_;
    floodedNow_ = false;
    windowStart_ = now;
    windowJunk_ = 0;
    windowDrops_ = 0;
    windowCuts_ = 0;
}

bool PairTrafficWatch::onlyUnverified(double now) const {
    return unverifiedSince_ && now - *unverifiedSince_ >= unverifiedLimit && now - lastUnverified_ <= window;
}

} // namespace lumetra

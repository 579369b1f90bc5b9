// The standby's position following: per-heartbeat distance sampling and
// alignment, and the windowed correction with its relock log.
#include "pair/pair_following.h"

#include "pair/pair_frame_math.h"

#include <algorithm>
#include <limits>

namespace lumetra {

namespace {

// True when |distance| lies beyond ten seconds (any distance at all for a
// zero rate).
bool beyondTenSeconds(int64_t distance, int64_t rate) {
    const int64_t limit = saturatingProduct(rate, 10);
    return limit > 0 ? saturatingMagnitude(distance) > limit : distance != 0;
}

} // namespace

void PairFollowing::dropWindow() {
    followCount_ = 0;
    followBest_.reset();
    followBestHost_.reset();
}

bool PairFollowing::sample(const PairPulse& pulse, int64_t own, int64_t rate, bool stampStale, double now) {
    if (!pulse.content) {
        return true;  // nothing to sample
    }
    // How far the primary's sounding frame is from ours at arrival.
    const int64_t distance = saturatingDifference(*pulse.content, own);
    if (beyondTenSeconds(distance, rate)) {
        tooFarApart_ = distance;
        dropWindow();
        return false;
    }
    tooFarApart_.reset();

    // The primary's output latency, as this heartbeat reports it.
    const int64_t primaryHost = pulse.host.value_or(pulse.frame);
    const int64_t interface = saturatingDifference(*pulse.content, primaryHost);
    primaryInterfaceLowest_ = std::min(primaryInterfaceLowest_.value_or(interface), interface);
    primaryInterfaceHighest_ = std::max(primaryInterfaceHighest_.value_or(interface), interface);
    if (lastPrimaryInterface_) {
        primaryInterfaceLargestStep_ =
            std::max(primaryInterfaceLargestStep_,
                     saturatingMagnitude(saturatingDifference(interface, *lastPrimaryInterface_)));
    }
    lastPrimaryInterface_ = interface;

    // The window's samples.
    if (followCount_ == 0) {
        followSince_ = now;
        followLeast_ = distance;
        followWindowStale_ = false;
    }
    // A window that holds a sample taken without a believable stamp never
    // moves playback.
    followWindowStale_ = followWindowStale_ || stampStale;
    const int64_t hostDistance = saturatingDifference(primaryHost, own);
    followBestHost_ = std::max(followBestHost_.value_or(hostDistance), hostDistance);
    followBest_ = std::max(followBest_.value_or(distance), distance);
    followLeast_ = std::min(followLeast_, distance);
    ++followCount_;
    return true;
}

bool PairFollowing::aligns(const PairPulse& pulse, int64_t position, int64_t rate) {
    const int64_t frame = pulse.frame;
    const double lead = double(saturatingDifference(frame, position));
    const double expected = positionOffset_.value_or(0);
    const double early = double(rate / 20);
    const double late = double(rate / 2);
    // Count-in heartbeats of a primary that knows the downbeat line up by definition.
    const bool countIn = frame == begin_ && pulse.revision.value_or(1) >= 3 &&
                         (!pulse.content || (pulse.host && frame >= *pulse.host));
    if (!countIn) {
        if (frame < begin_ || lead > expected + early || lead < expected - late) {
            return false;
        }
        // Late by 50 to 500 ms still counts, but does not move the offset.
        if (lead >= expected - early) {
            positionOffset_ = positionOffset_ ? expected + (lead - expected) / 64 : lead;
        }
    }
    return true;
}

std::optional<int64_t> PairFollowing::correction(int64_t rate, double now, int64_t alignedPulseStreak) {
    if (followCount_ < 8 || !followBest_ || !followBestHost_ || !lastPrimaryInterface_) {
        return std::nullopt;
    }
    double baseline = -std::numeric_limits<double>::infinity();
    if (hostBaseline_) {
        baseline = *hostBaseline_ - clockDrift * double(rate) * std::max(0.0, now - hostBaselineAt_);
    }
    const double reference = std::max(baseline, double(*followBestHost_));
    const int64_t correction = roundedFrames(reference + double(*lastPrimaryInterface_));
    const double window = alignedPulseStreak >= 3 && saturatingMagnitude(correction) <= rate / 20 ? 1.0 : 0.25;
    if (now - followSince_ < window) {
        return std::nullopt;
    }
    if (followWindowStale_) {
        // Its samples may be off by a stepped wall clock: drop the window,
        // keep the baseline.
        followWindowStale_ = false;
        dropWindow();
        return std::nullopt;
    }
    const int64_t spread = saturatingDifference(*followBest_, followLeast_);
    const int64_t lateness = roundedFrames(reference - double(*followBestHost_));
    if (lateness > rate / 20) {
        ++lateSecondsRefused_;
        largestLatenessRefused_ = std::max(largestLatenessRefused_, lateness);
    }
    const int64_t pulses = followCount_;
    dropWindow();
    hostBaseline_ = reference;
    hostBaselineAt_ = now;
    lastFollowResidual_ = correction;
    if (saturatingMagnitude(correction) > saturatingProduct(rate, 10)) {
        tooFarApart_ = correction;
        return std::nullopt;
    }
    positionOffset_ = reference;
    if (saturatingMagnitude(correction) < rate / 4000 || spread > rate / 2) {
        return std::nullopt;
    }
    positionOffset_ = reference - double(correction);
    if (saturatingMagnitude(correction) > rate / 20) {
        logRelock(correction, reference, spread, pulses, rate);
    }
    hostBaseline_ = reference - double(correction);
    tooFarApart_.reset();
    ++followSteps_;
    followTotal_ = saturatingSum(followTotal_, correction);
    return correction;
}

void PairFollowing::logRelock(int64_t frames, double reference, int64_t spread, int64_t pulses, int64_t rate) {
    ++relocks_;
    lastRelock_ = frames;
    if (relockLog_.size() >= relockLogLength) {
        relockLog_.erase(relockLog_.begin());
    }
    relockLog_.push_back(Relock{double(saturatingDifference(lastPositionSeen_, begin_)) / double(rate), frames,
                                *lastPrimaryInterface_, reference, reference, spread, pulses});
}

} // namespace lumetra

/*
 * Carries out the link's decisions on playback during a pass and returns a notice when there is
 * something to report.
 */
#include "pair/pair_standby_steps.h"

#include "base/show_error.h"
#include "pair/pair_notices.h"

#include <cstdlib>

namespace lumetra {

std::optional<std::string> followPrimary(PairLink& link, PairPlayback& playback, int64_t rate) {
    const std::optional<int64_t> correction = link.followCorrection(rate);
    if (!correction) {
        return std::nullopt;
    }
    playback.follow(*correction);
    // At 48000 frames a second the threshold is 2400 frames: a correction of 2400 stays silent,
    // -2401 gives a notice.
    if (std::llabs(*correction) > rate / 20) {
        return relockNotice(*correction, rate);
    }
    return std::nullopt;
}

std::optional<std::string> StandbyTakeover::pass(PairLink& link, PairPlayback& playback,
                                                 const PlaybackReport& report, uint64_t hostNow) {
    // When the conditions lapse the flag is cleared, so an old count-in silence cannot send a
    // later takeover back to the first beat.
    if (!link.shouldTakeOver() || !link.outputLive()) {
        fromFirstBeat_ = false;
        return std::nullopt;
    }
    const int64_t own = playback.position(hostNow);
    if (own < link.begin()) {
        fromFirstBeat_ = true;
        return countInSilenceNotice();
    }
    if (report.position >= report.totalFrames) {
        return std::nullopt;
    }
    try {
        // Recorded only after activation succeeds; a ShowError leaves the link without a takeover.
        link.recordTakeover(playback.activateStandby(fromFirstBeat_));
    } catch (const ShowError& error) {
        return standbyDidNotTakeOverNotice(error.message());
    }
    return standbyTookOverNotice();
}

} // namespace lumetra

/*
 * Connects the pair logic to a playing run: each call goes straight to `run_`, so results and
 * exceptions come back just as the run gives them.
 */
#include "pair/pair_playback.h"

#include "engine/playback_run.h"

namespace lumetra {

int64_t PlaybackRunPairPlayback::activateStandby(bool fromFirstBeat) {
    return run_.activateStandby(fromFirstBeat);
}

std::optional<int64_t> PlaybackRunPairPlayback::yieldToStandby() {
    return run_.yieldToStandby();
}

void PlaybackRunPairPlayback::follow(int64_t frames) {
    run_.follow(frames);
}

int64_t PlaybackRunPairPlayback::position(uint64_t hostTime) const {
    return run_.position(hostTime);
}

} // namespace lumetra

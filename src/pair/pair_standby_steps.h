#pragma once

#include "engine/playback_report.h"
#include "pair/pair_link.h"
#include "pair/pair_playback.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumetra {

// Applies the standby's position correction, if the window calls for one;
// gives the relock notice when it was larger than a twentieth of a second.
[[nodiscard]] std::optional<std::string> followPrimary(PairLink& link, PairPlayback& playback, int64_t rate);

// The standby's takeover decision of one pass. Remembers across passes
// that the primary fell silent during count-in, so that the standby then
// starts from the first beat.
class StandbyTakeover {
public:
    // Takes over when the link calls for it and the output plays: during
    // count-in only notes it; past the show's end does nothing. Gives the
    // notice of what happened, if anything.
    [[nodiscard]] std::optional<std::string> pass(PairLink& link, PairPlayback& playback,
                                                  const PlaybackReport& report, uint64_t hostNow);
    [[nodiscard]] bool fromFirstBeat() const { return fromFirstBeat_; }

private:
    bool fromFirstBeat_ = false;
};

} // namespace lumetra

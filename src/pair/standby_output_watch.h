#pragma once

#include "engine/playback_report.h"

#include <cstdint>

namespace lumetra {

// Whether the standby's first output plays, judged every pass from the run's
// report: by its host times once it started, during the count-in by its
// callbacks still moving.
class StandbyOutputWatch {
public:
    // `startUptime`: the uptime at start-up, when the callback count is
    // taken to have last changed; before the first buffer the output is
    // judged stalled only 0.12 s after it.
    explicit StandbyOutputWatch(double startUptime) : lastChange_(startUptime) {}

    // Notes the callback count and judges the output at uptime `now` and
    // host time `hostNow`.
    [[nodiscard]] bool live(const PlaybackReport& report, int64_t begin, int64_t rate, double now, uint64_t hostNow);
    // More than 0.12 s since the callback count last changed.
    [[nodiscard]] bool stalled(double now) const;

private:
    uint64_t lastCallbacks_ = 0;
    double lastChange_;
};

} // namespace lumetra

#pragma once

#include "engine/playback_report.h"
#include "package/playback_timeline.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace lumetra {

// Where a show is at one report: the song holding the position and the time
// into it, as the window names a moment ("0:17 in Overture").
struct StageMoment {
    const PlaybackTimeline* timeline = nullptr;
    const PlaybackReport* report = nullptr;

    // The setlist row holding the position; none outside every song.
    [[nodiscard]] const ShowManifest::Entry* song() const;
    // The frame where that song ends: the next song's start, else the
    // show's end.
    [[nodiscard]] int64_t songEnd() const;
    // "0:17 in Overture" / "Overture 0:17"; the show time alone outside a
    // song; empty without a report.
    [[nodiscard]] std::string described() const;

    // Whole seconds of `frames` at `rate` as m:ss (minutes unbounded),
    // rounded down; a leading "−" for negative values.
    [[nodiscard]] static QString minutesAndSeconds(int64_t frames, int64_t rate);
};

} // namespace lumetra

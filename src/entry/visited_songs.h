#pragma once

#include "package/playback_timeline.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The setlist entries a run has reached, in order of arrival. The entry
// that holds the start frame counts only once the position has moved past
// the start; an entry is listed again only after another one came between.
class VisitedSongs {
public:
    VisitedSongs(const PlaybackTimeline& timeline, int64_t startFrame);

    // Notes the play position (a show frame) of one loop pass.
    void note(int64_t position);

    [[nodiscard]] const std::vector<std::string>& ids() const { return ids_; }

private:
    const PlaybackTimeline& timeline_;
    int64_t startFrame_;
    std::vector<std::string> ids_;
    std::optional<size_t> lastSong_;
    bool begun_ = false;  // the position has been past the start frame
};

} // namespace lumetra

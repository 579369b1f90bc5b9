#include "entry/visited_songs.h"

namespace lumetra {

VisitedSongs::VisitedSongs(const PlaybackTimeline& timeline, int64_t startFrame)
    : timeline_(timeline), startFrame_(startFrame) {}

void VisitedSongs::note(int64_t position) {
    const std::optional<size_t> song = timeline_.songIndex(position);
    // Once the show has moved on from its start frame, a jump may take it
    // anywhere, before the start frame too.
    if (position > startFrame_) {
        begun_ = true;
    }
    if (!song || (lastSong_ && *song == *lastSong_) || !begun_) {
        return;
    }
    ids_.push_back(timeline_.manifest.setlist[*song].identity());
    lastSong_ = song;
}

} // namespace lumetra

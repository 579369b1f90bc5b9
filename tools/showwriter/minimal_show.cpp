/*
 * Builds a one-song show with a stereo stem on ports 1 and 2, the click on port 3, and defaults
 * elsewhere.
 */
#include "tools/showwriter/demo_show.h"

namespace lumetra::showwriter {

ShowSpec minimalShow(int64_t frames) {
    ShowSpec show;
    SongSpec song{.id = "song-1", .title = "Song 1", .folder = "song1", .frames = frames};
    song.stems.push_back(StemSpec{.role = "music", .channels = 2});
    show.songs.push_back(song);
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    return show;
}

} // namespace lumetra::showwriter

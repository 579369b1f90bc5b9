/*
 * Loads a show package and sums it up in one line with its song count, length in frames and
 * package ID, resolving a relative path against the current directory.
 */
#include "base/ui_text.h"
#include "entry/command_modes.h"
#include "package/playback_timeline.h"

#include <filesystem>

namespace lumetra {

std::string probeLine(const std::string& path) {
    const PlaybackTimeline timeline = PlaybackTimeline::load(std::filesystem::absolute(path));
    const std::string songs = std::to_string(timeline.manifest.setlist.size());
    return uiText(songs + "首", songs + " songs") + " · " + std::to_string(timeline.frames()) + " frames · " +
           timeline.packageID + "\n";
}

} // namespace lumetra

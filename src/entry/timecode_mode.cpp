#include "base/require.h"
#include "base/ui_text.h"
#include "entry/command_modes.h"
#include "package/playback_timeline.h"
#include "package/show_timecode.h"

#include <algorithm>
#include <filesystem>

namespace lumetra {

std::string timecodeLines(const std::string& path) {
    const PlaybackTimeline timeline = PlaybackTimeline::load(std::filesystem::absolute(path));
    const ShowManifest& manifest = timeline.manifest;
    const bool patched = std::any_of(manifest.patch.begin(), manifest.patch.end(),
                                     [](const ShowProject::Patch& patch) { return patch.role == timecodeRole; });
    require(patched, uiText("此演出包沒有接LTC輸出。", "This show package patches no LTC output."));

    const ShowTimecode timecode(manifest);
    const std::string fps = std::to_string(manifest.timecodeFPS);
    std::string lines = manifest.title + " · " + uiText("每秒" + fps + "格，非丟格", fps + " fps, non-drop-frame") + "\n";
    for (int64_t song = 0; song < timecode.songCount(); ++song) {
        lines += std::to_string(song + 1) + "  " + manifest.setlist[size_t(song)].title + "  " +
                 timecode.firstOfSong(song).timecode.text() + " – " + timecode.lastOfSong(song).timecode.text() + "\n";
    }
    return lines;
}

} // namespace lumetra

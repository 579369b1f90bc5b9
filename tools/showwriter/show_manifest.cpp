#include "tools/showwriter/show_manifest.h"

namespace lumetra::showwriter {

namespace {

nlohmann::json setlistEntry(const SongSpec& song, const SongPlacement& placement) {
    nlohmann::json stems = nlohmann::json::array();
    for (const StemSpec& stem : song.stems) {
        stems.push_back({{"role", stem.role}, {"channels", stem.channels}});
    }
    return {{"entry",
             {{"id", song.id},
              {"song", song.id},
              {"revision", "show-mix"},
              {"overlapFrames", song.overlapFrames},
              {"timecodeStartFrame", song.timecodeStartFrame.value_or(placement.startFrame)}}},
            {"title", song.title},
            {"revisionTitle", "Show Mix"},
            {"startFrame", placement.startFrame},
            {"endFrame", placement.endFrame},
            {"folder", song.folder},
            {"stems", stems}};
}

} // namespace

std::vector<SongPlacement> placeSongs(const std::vector<SongSpec>& songs) {
    std::vector<SongPlacement> placements;
    int64_t previousEnd = 0;
    for (const SongSpec& song : songs) {
        // The overlap pulls the start back from the running end: after a song ending at 1000, one
        // of 500 frames with an overlap of 100 lies at 900 to 1400, and the next is measured from
        // 1400.
        const int64_t start = previousEnd - song.overlapFrames;
        placements.push_back({start, start + song.frames});
        previousEnd = start + song.frames;
    }
    return placements;
}

std::string songFilePath(const SongSpec& song, const std::string& fileName) {
    // An empty folder must not yield a leading slash, which would make the path absolute and
    // discard the package directory it is appended to.
    return song.folder.empty() ? fileName : song.folder + "/" + fileName;
}

nlohmann::json manifestOf(const ShowSpec& show) {
    const std::vector<SongPlacement> placements = placeSongs(show.songs);
    nlohmann::json media = nlohmann::json::object();
    nlohmann::json setlist = nlohmann::json::array();
    for (size_t i = 0; i < show.songs.size(); ++i) {
        const SongSpec& song = show.songs[i];
        for (const StemSpec& stem : song.stems) {
            media[songFilePath(song, stem.role + ".wav")] = "";
        }
        for (const char* name : {"click.wav", "tempo.mid", "tempo.json"}) {
            media[songFilePath(song, name)] = "";
        }
        setlist.push_back(setlistEntry(song, placements[i]));
    }
    nlohmann::json patch = nlohmann::json::array();
    for (const PatchSpec& routing : show.patch) {
        patch.push_back({{"role", routing.role}, {"destination", routing.destination}, {"ports", routing.ports}});
    }
    return {{"schema", 1},
            {"title", show.title},
            {"sampleRate", show.sampleRate},
            {"timecodeFPS", show.timecodeFPS},
            {"media", media},
            {"setlist", setlist},
            {"patch", patch}};
}

} // namespace lumetra::showwriter

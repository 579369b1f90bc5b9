#pragma once

#include "tools/showwriter/show_contents.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra::showwriter {

// Where a song lies on the show timeline; endFrame is exclusive.
struct SongPlacement {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
};

// Songs end to end: the first starts at 0, each later one `overlapFrames`
// before the previous one ends.
[[nodiscard]] std::vector<SongPlacement> placeSongs(const std::vector<SongSpec>& songs);

// The package-relative path of a file in a song's folder.
[[nodiscard]] std::string songFilePath(const SongSpec& song, const std::string& fileName);

// The manifest of `show`, with every file of every song listed in "media"
// under an empty checksum (rehashMedia fills them in once the files exist).
[[nodiscard]] nlohmann::json manifestOf(const ShowSpec& show);

} // namespace lumetra::showwriter

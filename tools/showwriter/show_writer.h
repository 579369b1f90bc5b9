#pragma once

// The show-package writer: everything a test or a demo needs to produce a
// package folder the player accepts (or, edited afterwards, one it refuses).

#include "tools/showwriter/demo_show.h"
#include "tools/showwriter/sha256.h"
#include "tools/showwriter/show_description.h"
#include "tools/showwriter/show_manifest.h"
#include "tools/showwriter/show_contents.h"
#include "tools/showwriter/wav_writer.h"

#include <filesystem>

#include <nlohmann/json.hpp>

namespace lumetra::showwriter {

// Writes the whole package into `dir` (created): per song every stem,
// click.wav, tempo.mid and tempo.json, then show.json with the checksum of
// every file. Returns the manifest it wrote.
nlohmann::json writeShow(const std::filesystem::path& dir, const ShowSpec& show);

// Writes `manifest` unchanged as <dir>/show.json (2-space indentation).
void writeManifest(const std::filesystem::path& dir, const nlohmann::json& manifest);

// `manifest` with every "media" checksum recomputed from the files now in
// `dir`; nothing is written.
[[nodiscard]] nlohmann::json rehashMedia(const std::filesystem::path& dir, nlohmann::json manifest);

} // namespace lumetra::showwriter

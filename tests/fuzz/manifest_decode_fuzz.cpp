// Feeds arbitrary bytes to the manifest decoder. It must either decode or
// throw ManifestDecodeError; whatever it decodes, written back as JSON from
// its fields, must decode to the identical record (nothing is invented,
// truncated or reordered on the way).
#include "package/show_manifest.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using nlohmann::json;

// Text the decoder reads for each destination. The switch has no default, so a compiler that warns
// about unhandled enumerators points here when one is added.
const char* destinationText(lumetra::ShowProject::Destination destination) {
    switch (destination) {
    case lumetra::ShowProject::Destination::foh: return "FOH";
    case lumetra::ShowProject::Destination::iem: return "IEM";
    case lumetra::ShowProject::Destination::control: return "CONTROL";
    }
    return "?";
}

// Builds the JSON from the record's fields alone, never from the fuzzer's bytes, so the second
// decode sees just what the first one kept. A field added to the record needs its key here too, or
// the comparison no longer covers it.
json encode(const lumetra::ShowManifest& manifest) {
    // Starts as an array, not a default json, which would be written as null when the manifest has
    // no songs.
    json setlist = json::array();
    for (const auto& song : manifest.setlist) {
        json stems = json::array();
        for (const auto& stem : song.stems) {
            stems.push_back({{"role", stem.role}, {"channels", stem.channels}});
        }
        setlist.push_back({{"entry",
                            {{"id", song.entry.id},
                             {"song", song.entry.song},
                             {"revision", song.entry.revision},
                             {"overlapFrames", song.entry.overlapFrames},
                             {"timecodeStartFrame", song.entry.timecodeStartFrame}}},
                           {"title", song.title},
                           {"revisionTitle", song.revisionTitle},
                           {"startFrame", song.startFrame},
                           {"endFrame", song.endFrame},
                           {"folder", song.folder},
                           {"stems", stems}});
    }
    json patch = json::array();
    for (const auto& entry : manifest.patch) {
        patch.push_back({{"role", entry.role}, {"destination", destinationText(entry.destination)}, {"ports", entry.ports}});
    }
    return {{"schema", manifest.schema},           {"title", manifest.title},
            {"sampleRate", manifest.sampleRate},   {"timecodeFPS", manifest.timecodeFPS},
            {"media", manifest.media},             {"setlist", setlist},
            {"patch", patch}};
}

} // namespace

// Catches only ManifestDecodeError: another exception from the first decode escapes and counts as
// a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumetra::ShowManifest manifest;
    try {
        manifest = lumetra::ShowManifest::decode({data, size});
    } catch (const lumetra::ManifestDecodeError&) {
        return 0;
    }
    const std::string again = encode(manifest).dump();
    // This decode stands outside the try block, so text that cannot be read back ends the run just
    // as a differing record does.
    if (lumetra::ShowManifest::decode({reinterpret_cast<const uint8_t*>(again.data()), again.size()}) != manifest) {
        __builtin_trap();
    }
    return 0;
}

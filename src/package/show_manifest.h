#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra {

// The records the preparation tool declares inside its project record; the
// player uses only these three.
namespace ShowProject {

enum class Destination { foh, iem, control };

struct SetEntry {
    std::string id;
    std::string song;
    std::string revision;
    int64_t overlapFrames = 0;
    int64_t timecodeStartFrame = 0;
    bool operator==(const SetEntry&) const = default;
};

struct Patch {
    std::string role;
    Destination destination = Destination::foh;
    std::vector<int64_t> ports;
    bool operator==(const Patch&) const = default;
};

} // namespace ShowProject

// show.json, decoded. Keys are the field names exactly; unknown keys are
// ignored at every level.
struct ShowManifest {
    struct Media {
        std::string role;
        int64_t channels = 0;
        bool operator==(const Media&) const = default;
    };

    struct Entry {
        ShowProject::SetEntry entry;
        std::string title;
        std::string revisionTitle;
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        std::string folder;
        std::vector<Media> stems;

        // Song lists use the setlist entry's id as the row identity.
        [[nodiscard]] const std::string& identity() const { return entry.id; }
        bool operator==(const Entry&) const = default;
    };

    int64_t schema = 0;
    std::string title;
    int64_t sampleRate = 0;
    int64_t timecodeFPS = 0;
    // Relative path inside the package → SHA-256 of the file, lowercase hex.
    // Ordered by key (code point order), the order in which files are verified.
    std::map<std::string, std::string> media;
    std::vector<Entry> setlist;
    std::vector<ShowProject::Patch> patch;

    bool operator==(const ShowManifest&) const = default;

    // Strict decode: a missing key, a null or a value of the wrong JSON type
    // makes the whole manifest unreadable (ManifestDecodeError).
    [[nodiscard]] static ShowManifest decode(std::span<const uint8_t> json);
};

// The manifest is not JSON, or not JSON of the manifest's shape. The
// description says where and what, in the interface language.
class ManifestDecodeError : public std::runtime_error {
public:
    explicit ManifestDecodeError(const std::string& description);
};

} // namespace lumetra

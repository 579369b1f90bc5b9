#pragma once

#include "package/file_identity.h"
#include "package/show_manifest.h"
#include "package/wav_header.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The longest span the timeline reader is asked for at once, and the most
// stem files it may need open for one such span: a package whose clips
// overlap more than that is refused at loading, so the reader never runs
// out of descriptors in the middle of a show.
inline constexpr int64_t readSpanFrames = 4096;
inline constexpr int64_t maximumOpenStems = 256;

// A loaded, verified show package: the manifest, the package identity and
// one clip for every stem of every song, placed on the show's timeline and
// bound to physical output ports. Immutable once loaded; shared by copy.
struct PlaybackTimeline {
    struct Clip {
        std::filesystem::path url;   // the stem's WAV file, as verified
        int64_t from = 0;            // show frame of the clip's first frame
        int64_t until = 0;           // show frame just after its last played frame
        WAVParseResult audio;        // the stem's header
        std::vector<int64_t> ports;  // physical ports, 1-based, channel 1 first
        bool foh = false;            // also feeds the FOH stereo preview
        std::string media;           // its media key: the path below the package folder
        FileIdentity identity;       // of the file as it was hashed
        std::optional<float> peak;   // largest sample magnitude of a float stem, seen when it was hashed
        bool operator==(const Clip&) const = default;
    };

    std::filesystem::path root;  // the package folder, links resolved
    std::string packageID;       // SHA-256 of show.json
    ShowManifest manifest;
    std::vector<Clip> clips;     // setlist order; within a song, stems then click
    int64_t outputChannels = 0;  // highest port number used by the patch

    [[nodiscard]] int64_t rate() const { return manifest.sampleRate; }
    // Length of the show in frames: the end of the last setlist entry.
    [[nodiscard]] int64_t frames() const;
    // The physical outputs plus the two lanes of the FOH stereo preview.
    [[nodiscard]] int64_t lanes() const { return outputChannels + 2; }
    // The setlist entry that contains `frame`; inside an overlap the later
    // song. Absent when no entry contains it.
    [[nodiscard]] std::optional<size_t> songIndex(int64_t frame) const;

    // Reads and verifies the whole package: every listed checksum, the patch,
    // the song timing and every stem header. Throws on the first failure.
    [[nodiscard]] static PlaybackTimeline load(const std::filesystem::path& url);

    bool operator==(const PlaybackTimeline&) const = default;
};

} // namespace lumetra

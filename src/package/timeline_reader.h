#pragma once

#include "package/clip_mixer.h"
#include "package/file_handle.h"
#include "package/playback_timeline.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumetra {

// Reads any span of a show as one frame-interleaved block of floats: one lane
// per physical output port (port p in lane p − 1), then the two lanes of the
// front-of-house stereo preview. Keeps the files it reads open between calls
// and closes each one on the first call that no longer needs it.
// One reader per playback run; not for concurrent use.
class TimelineReader {
public:
    // A reader for a run that begins at show frame `startingAt`: clips that
    // begin before the start of the song playing there are never read, so a
    // run started inside an overlap skips the earlier song's tail.
    TimelineReader(PlaybackTimeline timeline, int64_t startingAt);

    // `count` (≥ 1) frames from show frame `from`: count × lanes floats,
    // the sample of frame from + k in lane j at k × lanes + j.
    [[nodiscard]] std::vector<float> read(int64_t from, int64_t count);
    // The same into a caller-owned block of exactly count × lanes floats, so
    // a caller reading span after span allocates nothing per call. On failure
    // the block's content is unspecified.
    void read(int64_t from, int64_t count, std::span<float> out);

    // Show frame before which no clip begins that this reader plays.
    [[nodiscard]] int64_t floor() const { return floor_; }
    // Floats per frame of a block: the show's output channels plus two.
    [[nodiscard]] int64_t lanes() const { return lanes_; }
    // How many stem files the reader holds open now.
    [[nodiscard]] std::size_t openFileCount() const { return openFiles_.size(); }
    [[nodiscard]] const PlaybackTimeline& timeline() const { return timeline_; }

private:
    // What a read needs of one clip, worked out once at creation.
    struct PlannedClip {
        int64_t from = 0;
        int64_t until = 0;
        std::size_t clip = 0;                // index in timeline_.clips
        std::size_t file = 0;                // index in files_
        std::optional<ClipLayout> layout;    // absent: the clip cannot be read
        int64_t dataOffset = 0;
    };

    void collectActive(int64_t from, int64_t end);
    void closeUnneededFiles();
    const FileHandle& handleFor(const PlannedClip& planned);
    void readBytes(const FileHandle& handle, const PlannedClip& planned, int64_t offset,
                   std::uint8_t* into, std::size_t count);

    PlaybackTimeline timeline_;
    int64_t floor_ = 0;
    int64_t lanes_ = 0;

    // Clips that begin at or after the floor, in timeline order.
    std::vector<PlannedClip> planned_;
    // Running maximum of `until` and trailing minimum of `from` over planned_:
    // both never decrease, so the active clips of a span lie between two
    // binary searches.
    std::vector<int64_t> untilSoFar_;
    std::vector<int64_t> fromHereOn_;

    // One slot per distinct stem file; engaged while the file is open.
    std::vector<std::optional<FileHandle>> files_;
    std::vector<uint64_t> neededInRead_;  // the read that last needed each file
    std::vector<std::size_t> openFiles_;  // indices of the engaged slots
    uint64_t readNumber_ = 0;

    // Where one active clip's bytes lie in bytes_ and which frames of the
    // block they cover.
    struct Segment {
        const ClipLayout* layout = nullptr;
        int64_t first = 0;               // first frame of the block it covers
        int64_t last = 0;                // frame after its last
        std::size_t byteStart = 0;
    };

    std::vector<std::size_t> active_;     // planned_ indices of the current read
    std::vector<Segment> segments_;       // one per active clip, in clip order
    std::vector<std::uint8_t> bytes_;     // the active clips' spans as stored, then slack
    std::vector<float> planes_;           // lane planes of one stretch of mixing
};

} // namespace lumetra

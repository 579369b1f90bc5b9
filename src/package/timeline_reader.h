#pragma once

#include "package/clip_mixer.h"
#include "package/file_handle.h"
#include "package/playback_timeline.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumetra {

// Reads any span of a show as one frame-interleaved block of floats: one lane
// per physical output port (port p in lane p − 1), then the two lanes of the
// front-of-house stereo preview. Keeps the files it reads open between calls
// and closes each one on the first call that no longer needs it. Each open
// stem is read ahead in large sequential reads (readAheadBytes), so spans
// of a few thousand frames cost no disk read of their own.
//
// Stems are opened beneath the package folder through no symbolic link and
// must still be the files that were hashed at loading (same device, inode,
// size and times); while open, their size and both times are compared
// with what was hashed after every disk read and at least every
// changeCheckPeriod. A stem that fails any of this, or cannot be read in
// full, is damaged: every frame held from a read it passed its check after
// still plays (those bytes are what was hashed), it is silent from the first
// frame it could not give, every other stem keeps playing, and it is tried
// again at most once per second; it plays again only once it is the very
// file that was hashed.
// One reader per playback run; not for concurrent use.
class TimelineReader {
public:
    // A reader for a run that begins at show frame `startingAt`: clips that
    // begin before the start of the song playing there are never read, so a
    // run started inside an overlap skips the earlier song's tail. Opens the
    // package folder (ShowError "Could not read …" when it cannot).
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
    // A stem that was found damaged, with the first show frame it was
    // silent from: the first one no verified read of it gave (its end when
    // every frame it still had to play was already held).
    struct Damage {
        std::string media;      // the stem's path below the package folder
        int64_t fromFrame = 0;
    };
    // Every stem found damaged so far, each once, in the order found.
    [[nodiscard]] const std::vector<Damage>& damage() const { return damage_; }
    // How many stem files the reader holds open now.
    [[nodiscard]] std::size_t openFileCount() const { return openFiles_.size(); }
    [[nodiscard]] const PlaybackTimeline& timeline() const { return timeline_; }

    // How far ahead an open stem is read: a whole second of a 24-bit stereo
    // stem and more of a mono one, in one sequential read.
    static constexpr std::size_t readAheadBytes = 256 * 1024;
    // An open stem is checked again on the first span read at least this
    // long after its last check, so a playback run, which reads every quarter
    // second, checks each stem once per refill and notices a stem changed in
    // place at the next one. Until then its bytes already read ahead, which
    // were checked after they were read, may still play: they are what was
    // hashed. Checking on every span instead costs a system call per stem per
    // span, about a third of all reading time.
    static constexpr std::chrono::milliseconds changeCheckPeriod{200};

private:
    // What a read needs of one clip, worked out once at creation.
    struct PlannedClip {
        int64_t from = 0;
        int64_t until = 0;
        std::size_t clip = 0;                // index in timeline_.clips
        std::size_t file = 0;                // index in files_
        std::optional<ClipLayout> layout;    // absent: the clip cannot be read
        int64_t dataOffset = 0;
        int64_t dataEnd = 0;                 // no read goes past the data chunk
    };

    // One distinct stem file.
    struct StemFile {
        std::optional<FileHandle> handle;    // engaged while the file is open
        // Bytes read ahead from the file at aheadOffset; valid only while
        // the file is open.
        std::vector<std::uint8_t> ahead;
        int64_t aheadOffset = 0;
        std::size_t aheadBytes = 0;
        // The read whose segments point into `ahead`: that read must not
        // read ahead again in this file.
        uint64_t aheadLentInRead = 0;
        // When size and content time last matched what was hashed.
        std::chrono::steady_clock::time_point checkedAt{};
        bool damaged = false;
        bool reported = false;               // listed in damage_
        std::chrono::steady_clock::time_point retryAt{};
    };

    void collectActive(int64_t from, int64_t end);
    void closeUnneededFiles();
    // Where the `count` bytes of the clip's file at `offset` are: in the
    // file's read-ahead buffer, or read into `into`, or `into` filled with
    // silence (zero bytes) when the file is damaged. `firstFrame` is the show
    // frame the span starts at. Each place has sampleLoadSlack readable
    // bytes after the span.
    const std::uint8_t* readStem(const PlannedClip& planned, int64_t offset, std::uint8_t* into,
                                 std::size_t count, int64_t firstFrame);
    [[nodiscard]] bool openStem(const PlannedClip& planned);
    // Where the whole frames held from the file's last verified read end (a
    // file offset), and how many of the `count` bytes at `offset` they cover.
    [[nodiscard]] int64_t heldEnd(const PlannedClip& planned) const;
    [[nodiscard]] int64_t heldBytesAt(const PlannedClip& planned, int64_t offset, std::size_t count) const;
    // The show frame of the clip's sample frame at file offset `offset`, at most its end.
    [[nodiscard]] int64_t frameAtByte(const PlannedClip& planned, int64_t offset) const;
    [[nodiscard]] bool readInFull(const PlannedClip& planned, int64_t offset, std::uint8_t* into,
                                  std::size_t count, const std::uint8_t*& bytes);
    [[nodiscard]] bool readAt(const FileHandle& handle, int64_t offset, std::uint8_t* into, std::size_t count) const;
    // True when the open file's size and content time are still those that
    // were hashed; notes the time of this read as the file's last check.
    [[nodiscard]] bool stillHashed(const PlannedClip& planned);
    // Notes the file as damaged from show frame `fromFrame` on and closes
    // it; the bytes held from its last verified read stay and still play.
    void markDamaged(const PlannedClip& planned, int64_t fromFrame);
    // Closes the file and keeps its read-ahead buffer for the next file opened.
    void closeFile(StemFile& file);

    PlaybackTimeline timeline_;
    int64_t floor_ = 0;
    int64_t lanes_ = 0;
    // The package folder as it was when the run began; stems open beneath it.
    FileHandle folder_;

    // Clips that begin at or after the floor, in timeline order.
    std::vector<PlannedClip> planned_;
    // Running maximum of `until` and trailing minimum of `from` over planned_:
    // both never decrease, so the active clips of a span lie between two
    // binary searches.
    std::vector<int64_t> untilSoFar_;
    std::vector<int64_t> fromHereOn_;

    // One slot per distinct stem file.
    std::vector<StemFile> files_;
    std::vector<Damage> damage_;
    std::vector<uint64_t> neededInRead_;  // the read that last needed each file
    std::vector<std::size_t> openFiles_;  // indices of the engaged slots
    std::vector<std::vector<std::uint8_t>> spareAhead_;  // read-ahead buffers of closed files
    uint64_t readNumber_ = 0;
    std::chrono::steady_clock::time_point readTime_{};  // when the current read began

    // Where one active clip's bytes lie (in bytes_ or a read-ahead buffer)
    // and which frames of the block they cover.
    struct Segment {
        const ClipLayout* layout = nullptr;
        int64_t first = 0;               // first frame of the block it covers
        int64_t last = 0;                // frame after its last
        const std::uint8_t* bytes = nullptr;
    };

    // Asks for the bytes of block frames [from, until) of the segment to be
    // brought into the cache.
    static void prefetchSegment(const Segment& segment, int64_t from, int64_t until);

    std::vector<std::size_t> active_;     // planned_ indices of the current read
    std::vector<Segment> segments_;       // one per active clip, in clip order
    std::vector<std::uint8_t> bytes_;     // spans not read ahead, as stored, then slack
    std::vector<float> planes_;           // lane planes of one stretch of mixing
};

} // namespace lumetra

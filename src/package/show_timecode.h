#pragma once

#include "package/show_manifest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The reserved role whose ports carry the show's linear timecode.
inline constexpr const char* timecodeRole = "ltc";

// True for the frame rates the timecode ports can carry: 24, 25 and 30
// (non-drop-frame).
[[nodiscard]] bool timecodeRateAllowed(int64_t fps);

// A point of the timecode clock, counted in timecode frames from
// 00:00:00:00; always within one day (hours wrap at 24).
struct Timecode {
    int64_t frames = 0;
    int64_t fps = 25;

    [[nodiscard]] int64_t hours() const { return frames / (fps * 3600); }
    [[nodiscard]] int64_t minutes() const { return frames / (fps * 60) % 60; }
    [[nodiscard]] int64_t seconds() const { return frames / fps % 60; }
    [[nodiscard]] int64_t frame() const { return frames % fps; }
    // "HH:MM:SS:FF".
    [[nodiscard]] std::string text() const;
    // `count` timecode frames later (or earlier), wrapped into the day.
    [[nodiscard]] Timecode plus(int64_t count) const;

    bool operator==(const Timecode&) const = default;
};

// Where the show's timecode frames lie. Every song owns the show from its
// start frame until the next song's start frame (in an overlap the song
// that started last owns the timecode), the last song until its end frame.
// Timecode frame k of a song begins at show frame
//   startFrame + round(k × sampleRate ÷ fps)
// and carries round(timecodeStartFrame × fps ÷ sampleRate) + k. A frame
// whose next one would begin after the end of its song's span is cut short
// there. Before the first song and after the show there is no timecode.
class ShowTimecode {
public:
    // One timecode frame on the show timeline.
    struct Frame {
        int64_t song = 0;        // setlist index of the song that owns it
        int64_t index = 0;       // k: its place in the song
        int64_t startFrame = 0;  // show frame of its first sample
        int64_t length = 0;      // samples it lasts (cut short: fewer than wholeLength)
        int64_t wholeLength = 0; // samples it would last uncut
        Timecode timecode;

        [[nodiscard]] bool whole() const { return length == wholeLength; }
        [[nodiscard]] int64_t endFrame() const { return startFrame + length; }
    };

    // The manifest's songs at its timecodeFPS, which must be positive (a
    // loaded package that patches the timecode role has 24, 25 or 30).
    explicit ShowTimecode(const ShowManifest& manifest);

    [[nodiscard]] int64_t fps() const { return fps_; }
    [[nodiscard]] int64_t sampleRate() const { return rate_; }
    // Show frames [begin, end) that carry timecode: the first song's start
    // to the last song's end.
    [[nodiscard]] int64_t beginFrame() const;
    [[nodiscard]] int64_t endFrame() const;

    // The timecode frame that sounds at show frame `frame`; absent outside
    // beginFrame() … endFrame().
    [[nodiscard]] std::optional<Frame> frameAt(int64_t frame) const;
    // The frame that follows `frame` on the timeline (the next song's first
    // frame after the last of a song); absent after the last.
    [[nodiscard]] std::optional<Frame> next(const Frame& frame) const;
    // The first frame of song `song` and the last frame it owns.
    [[nodiscard]] Frame firstOfSong(int64_t song) const;
    [[nodiscard]] Frame lastOfSong(int64_t song) const;
    [[nodiscard]] int64_t songCount() const { return int64_t(spans_.size()); }

    // Every frame from show frame `from` (the one sounding there, even when
    // it began before) to `until`, in order.
    [[nodiscard]] std::vector<Frame> framesBetween(int64_t from, int64_t until) const;

private:
    struct SongSpan {
        int64_t startFrame = 0;
        int64_t ownedUntil = 0;  // the next song's start, or the last song's end
        Timecode first;
    };

    // Show frame offset of frame k inside a song: round(k × rate ÷ fps).
    [[nodiscard]] int64_t offsetOf(int64_t k) const;
    [[nodiscard]] Frame frameOf(int64_t song, int64_t k) const;

    int64_t rate_ = 0;
    int64_t fps_ = 0;
    std::vector<SongSpan> spans_;
};

} // namespace lumetra

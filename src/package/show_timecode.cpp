#include "package/show_timecode.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lumetra {

namespace {

// round(numerator ÷ denominator), halves away from zero; the denominator is
// positive. Wide enough for any 64-bit frame number times a frame rate.
int64_t roundedQuotient(__int128 numerator, __int128 denominator) {
    const __int128 magnitude = numerator < 0 ? -numerator : numerator;
    const __int128 quotient = (2 * magnitude + denominator) / (2 * denominator);
    return int64_t(numerator < 0 ? -quotient : quotient);
}

} // namespace

bool timecodeRateAllowed(int64_t fps) {
    return fps == 24 || fps == 25 || fps == 30;
}

std::string Timecode::text() const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(hours()),
                  static_cast<long long>(minutes()), static_cast<long long>(seconds()),
                  static_cast<long long>(frame()));
    return buffer;
}

Timecode Timecode::plus(int64_t count) const {
    const int64_t day = fps * 24 * 3600;
    int64_t wrapped = (frames + count % day) % day;
    if (wrapped < 0) {
        wrapped += day;
    }
    return Timecode{wrapped, fps};
}

ShowTimecode::ShowTimecode(const ShowManifest& manifest) : rate_(manifest.sampleRate), fps_(manifest.timecodeFPS) {
    if (fps_ < 1 || rate_ < 1) {
        throw std::invalid_argument("ShowTimecode needs a positive frame rate and sample rate");
    }
    const auto& setlist = manifest.setlist;
    for (size_t i = 0; i < setlist.size(); ++i) {
        SongSpan span;
        span.startFrame = setlist[i].startFrame;
        span.ownedUntil = i + 1 < setlist.size() ? setlist[i + 1].startFrame : setlist[i].endFrame;
        span.first = Timecode{0, fps_}.plus(
            roundedQuotient(__int128(setlist[i].entry.timecodeStartFrame) * fps_, rate_));
        spans_.push_back(span);
    }
}

int64_t ShowTimecode::offsetOf(int64_t k) const {
    // round(k × rate ÷ fps) for k ≥ 0: floor((2 k rate + fps) ÷ 2 fps).
    return (2 * k * rate_ + fps_) / (2 * fps_);
}

ShowTimecode::Frame ShowTimecode::frameOf(int64_t song, int64_t k) const {
    const SongSpan& span = spans_[size_t(song)];
    Frame frame;
    frame.song = song;
    frame.index = k;
    frame.startFrame = span.startFrame + offsetOf(k);
    const int64_t nextStart = span.startFrame + offsetOf(k + 1);
    frame.wholeLength = nextStart - frame.startFrame;
    frame.length = std::min(nextStart, span.ownedUntil) - frame.startFrame;
    frame.timecode = span.first.plus(k);
    return frame;
}

int64_t ShowTimecode::beginFrame() const {
    return spans_.empty() ? 0 : spans_.front().startFrame;
}

int64_t ShowTimecode::endFrame() const {
    return spans_.empty() ? 0 : spans_.back().ownedUntil;
}

std::optional<ShowTimecode::Frame> ShowTimecode::frameAt(int64_t frame) const {
    if (spans_.empty() || frame < beginFrame() || frame >= endFrame()) {
        return std::nullopt;
    }
    // The last song that started at or before the frame owns it.
    const auto after = std::upper_bound(spans_.begin(), spans_.end(), frame,
                                        [](int64_t f, const SongSpan& span) { return f < span.startFrame; });
    const auto song = int64_t(after - spans_.begin()) - 1;
    const int64_t inside = frame - spans_[size_t(song)].startFrame;
    // The estimate floor(inside × fps ÷ rate) is at most one frame off the
    // rounded frame starts; step to the frame that contains `inside`.
    int64_t k = int64_t(__int128(inside) * fps_ / rate_);
    while (k > 0 && offsetOf(k) > inside) {
        --k;
    }
    while (offsetOf(k + 1) <= inside) {
        ++k;
    }
    return frameOf(song, k);
}

std::optional<ShowTimecode::Frame> ShowTimecode::next(const Frame& frame) const {
    if (frame.endFrame() < spans_[size_t(frame.song)].ownedUntil) {
        return frameOf(frame.song, frame.index + 1);
    }
    if (frame.song + 1 < songCount()) {
        return frameOf(frame.song + 1, 0);
    }
    return std::nullopt;
}

ShowTimecode::Frame ShowTimecode::firstOfSong(int64_t song) const {
    return frameOf(song, 0);
}

ShowTimecode::Frame ShowTimecode::lastOfSong(int64_t song) const {
    const SongSpan& span = spans_[size_t(song)];
    return *frameAt(span.ownedUntil - 1);
}

std::vector<ShowTimecode::Frame> ShowTimecode::framesBetween(int64_t from, int64_t until) const {
    std::vector<Frame> frames;
    std::optional<Frame> frame = frameAt(std::max(from, beginFrame()));
    while (frame && frame->startFrame < until) {
        frames.push_back(*frame);
        frame = next(*frame);
    }
    return frames;
}

} // namespace lumetra

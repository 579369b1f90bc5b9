#include "package/timeline_reader.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"
#include "package/beneath_open.h"
#include "package/file_identity.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace lumetra {

namespace {

// The playback run reads spans of at most this many frames; the byte buffer
// is sized for one such span of every clip of the busiest song from the start.
constexpr int64_t usualSpanFrames = 4096;

// Frames mixed per stretch: the lane planes of 64 frames of a 66-lane show
// (17 KB) stay in the first-level data cache while every clip adds into them.
constexpr int64_t mixStretchFrames = 64;

// How far ahead of the stretch being mixed the clips' bytes are fetched into
// the cache: forty streams at once are more than the processor's own
// prefetching follows, and a stretch's mixing hides the fetch of the next.
constexpr int64_t prefetchFrames = 2 * mixStretchFrames;

std::string unreadableAudio() { return uiText("無法讀取音訊。", "Could not read the audio."); }

// How the clip's samples are laid out and where they go, or absent when the
// clip cannot be read safely: no format or data offset (loading never yields
// such a clip), or a shape loading would have refused.
std::optional<ClipLayout> layoutOf(const PlaybackTimeline::Clip& clip, int64_t outputChannels) {
    const auto& format = clip.audio.format;
    if (!format || !clip.audio.dataOffset) {
        return std::nullopt;
    }
    const auto encoding = sampleEncoding(clip.audio);
    const auto channels = clip.ports.size();
    if (!encoding || channels < 1 || channels > 2 ||
        format->blockAlign < channels * std::size_t(bytesPerSample(*encoding))) {
        return std::nullopt;
    }
    ClipLayout layout;
    layout.encoding = *encoding;
    layout.channels = int(channels);
    layout.blockAlign = format->blockAlign;
    for (std::size_t c = 0; c < channels; ++c) {
        const int64_t port = clip.ports[c];
        if (port < 1 || port > outputChannels) {
            return std::nullopt;
        }
        layout.lane[c] = port - 1;
    }
    layout.foh = clip.foh;
    layout.previewLane = outputChannels;
    return layout;
}

} // namespace

TimelineReader::TimelineReader(PlaybackTimeline timeline, int64_t startingAt)
    : timeline_(std::move(timeline)), lanes_(timeline_.lanes()), folder_(openPackageFolder(timeline_.root)) {
    if (const auto song = timeline_.songIndex(startingAt)) {
        floor_ = timeline_.manifest.setlist[*song].startFrame;
    }

    std::unordered_map<std::string, std::size_t> fileIndex;
    // Bytes per frame of all clips of a song together (a song's clips share
    // their first frame), for the busiest song.
    std::size_t songBlock = 0;
    std::size_t busiestBlock = 0;
    int64_t songStart = INT64_MIN;
    for (std::size_t i = 0; i < timeline_.clips.size(); ++i) {
        const auto& clip = timeline_.clips[i];
        // A clip that begins before the floor, or has nothing to play, is never read.
        if (clip.from < floor_ || clip.from >= clip.until) {
            continue;
        }
        const auto [slot, added] = fileIndex.try_emplace(clip.url.native(), fileIndex.size());
        PlannedClip planned;
        planned.from = clip.from;
        planned.until = clip.until;
        planned.clip = i;
        planned.file = slot->second;
        planned.layout = layoutOf(clip, timeline_.outputChannels);
        if (planned.layout) {
            planned.dataOffset = int64_t(*clip.audio.dataOffset);
            planned.dataEnd = planned.dataOffset + int64_t(clip.audio.dataSize);
            if (clip.from != songStart) {
                songStart = clip.from;
                songBlock = 0;
            }
            songBlock += planned.layout->blockAlign;
            busiestBlock = std::max(busiestBlock, songBlock);
        }
        planned_.push_back(std::move(planned));
    }

    untilSoFar_.resize(planned_.size());
    fromHereOn_.resize(planned_.size());
    int64_t until = INT64_MIN;
    for (std::size_t i = 0; i < planned_.size(); ++i) {
        until = std::max(until, planned_[i].until);
        untilSoFar_[i] = until;
    }
    int64_t from = INT64_MAX;
    for (std::size_t i = planned_.size(); i-- > 0;) {
        from = std::min(from, planned_[i].from);
        fromHereOn_[i] = from;
    }

    // Everything a read keeps is sized here, so reading spans of the usual
    // length allocates nothing.
    files_.resize(fileIndex.size());
    neededInRead_.assign(fileIndex.size(), 0);
    openFiles_.reserve(fileIndex.size());
    spareAhead_.reserve(fileIndex.size());
    damage_.reserve(fileIndex.size());
    active_.reserve(planned_.size());
    segments_.reserve(planned_.size());
    bytes_.resize(std::size_t(usualSpanFrames) * busiestBlock + sampleLoadSlack);
    planes_.resize(std::size_t(lanes_ * mixStretchFrames));
}

std::vector<float> TimelineReader::read(int64_t from, int64_t count) {
    if (count < 1) {
        throw std::invalid_argument("TimelineReader::read needs at least one frame");
    }
    std::vector<float> out(std::size_t(count) * std::size_t(lanes_));
    read(from, count, out);
    return out;
}

void TimelineReader::read(int64_t from, int64_t count, std::span<float> out) {
    if (count < 1 || out.size() != std::size_t(count) * std::size_t(lanes_)) {
        throw std::invalid_argument("TimelineReader::read needs count × lanes floats");
    }
    const int64_t end = from + count;
    readTime_ = std::chrono::steady_clock::now();
    collectActive(from, end);
    closeUnneededFiles();

    // First every active clip's span with one positional read each, in clip
    // order, into one byte buffer ...
    std::size_t totalBytes = 0;
    for (const std::size_t index : active_) {
        const PlannedClip& planned = planned_[index];
        if (planned.layout) {
            const int64_t frames = std::min(planned.until, end) - std::max(planned.from, from);
            totalBytes += std::size_t(frames) * planned.layout->blockAlign;
        }
    }
    if (bytes_.size() < totalBytes + sampleLoadSlack) {
        bytes_.resize(totalBytes + sampleLoadSlack);
    }
    segments_.clear();
    std::size_t byteStart = 0;
    for (const std::size_t index : active_) {
        const PlannedClip& planned = planned_[index];
        if (!planned.layout) {
            throw ShowError(unreadableAudio());
        }
        const std::size_t blockAlign = planned.layout->blockAlign;
        const int64_t lo = std::max(planned.from, from);
        const int64_t hi = std::min(planned.until, end);
        const int64_t offset = planned.dataOffset + int64_t(blockAlign) * (lo - planned.from);
        const std::size_t byteCount = std::size_t(hi - lo) * blockAlign;
        const std::uint8_t* bytes = readStem(planned, offset, bytes_.data() + byteStart, byteCount, lo);
        segments_.push_back({&*planned.layout, lo - from, hi - from, bytes});
        byteStart += byteCount;
    }

    // ... then the block is mixed a few frames at a time: the stretch's lane
    // planes are cleared, every clip adds into them in order, and they are
    // copied into the block's frames. The planes stay in the cache while all
    // clips add into them. Each sample is still converted once and every sum
    // still runs in clip order.
    float* const planes = planes_.data();
    float* const block = out.data();
    for (const Segment& segment : segments_) {
        prefetchSegment(segment, 0, prefetchFrames);
    }
    for (int64_t first = 0; first < count; first += mixStretchFrames) {
        const int64_t last = std::min(count, first + mixStretchFrames);
        std::fill(planes_.begin(), planes_.end(), 0.0f);
        for (const Segment& segment : segments_) {
            const int64_t lo = std::max(first, segment.first);
            const int64_t hi = std::min(last, segment.last);
            if (lo < hi) {
                const std::uint8_t* bytes =
                    segment.bytes + std::size_t(lo - segment.first) * segment.layout->blockAlign;
                mixClip(*segment.layout, bytes, hi - lo, planes + (lo - first), mixStretchFrames);
            }
            prefetchSegment(segment, last + prefetchFrames - mixStretchFrames, last + prefetchFrames);
        }
        interleavePlanes(planes, mixStretchFrames, lanes_, last - first, block + first * lanes_);
    }
}

void TimelineReader::prefetchSegment(const Segment& segment, int64_t from, int64_t until) {
    const int64_t lo = std::max(from, segment.first);
    const int64_t hi = std::min(until, segment.last);
    if (lo < hi) {
        const std::size_t blockAlign = segment.layout->blockAlign;
        prefetchBytes(segment.bytes + std::size_t(lo - segment.first) * blockAlign, std::size_t(hi - lo) * blockAlign);
    }
}

void TimelineReader::collectActive(int64_t from, int64_t end) {
    // Clips before `first` all end at or before `from`; clips from `last` on
    // all begin at or after `end`.
    const auto first = std::upper_bound(untilSoFar_.begin(), untilSoFar_.end(), from);
    const auto last = std::lower_bound(fromHereOn_.begin(), fromHereOn_.end(), end);
    const std::size_t begin = std::size_t(first - untilSoFar_.begin());
    const std::size_t stop = std::size_t(last - fromHereOn_.begin());

    ++readNumber_;
    active_.clear();
    for (std::size_t i = begin; i < stop; ++i) {
        const PlannedClip& planned = planned_[i];
        if (planned.from < end && from < planned.until) {
            active_.push_back(i);
            neededInRead_[planned.file] = readNumber_;
        }
    }
}

void TimelineReader::closeUnneededFiles() {
    for (std::size_t i = openFiles_.size(); i-- > 0;) {
        const std::size_t file = openFiles_[i];
        if (neededInRead_[file] != readNumber_) {
            closeFile(files_[file]);
            openFiles_[i] = openFiles_.back();
            openFiles_.pop_back();
        }
    }
}

const std::uint8_t* TimelineReader::readStem(const PlannedClip& planned, int64_t offset, std::uint8_t* into,
                                             std::size_t count, int64_t firstFrame) {
    StemFile& file = files_[planned.file];
    // Bytes held from a read the file passed its check after are what was
    // hashed, whatever became of the file since: they play, damaged or not.
    const int64_t held = heldBytesAt(planned, offset, count);
    if (held == int64_t(count)) {
        if (!file.damaged && readTime_ >= file.checkedAt + changeCheckPeriod && !stillHashed(planned)) {
            markDamaged(planned, frameAtByte(planned, heldEnd(planned)));
        }
        file.aheadLentInRead = readNumber_;
        return file.ahead.data() + (offset - file.aheadOffset);
    }
    // A span that runs past the held bytes keeps those it has and reads the rest.
    if (held > 0) {
        std::memcpy(into, file.ahead.data() + (offset - file.aheadOffset), std::size_t(held));
    }
    const int64_t restOffset = offset + held;
    std::uint8_t* const restInto = into + held;
    const std::size_t restCount = count - std::size_t(held);

    bool ready = file.handle.has_value() && !file.damaged;
    const bool tried = ready || !file.damaged || readTime_ >= file.retryAt;
    if (!ready && tried) {
        ready = openStem(planned);
    }
    const std::uint8_t* rest = restInto;
    if (ready && readInFull(planned, restOffset, restInto, restCount, rest)) {
        if (held == 0) {
            return rest;
        }
        if (rest != restInto) {
            std::memcpy(restInto, rest, restCount);
        }
        return into;
    }
    // Only what the file could not give is silent: zero bytes are silence
    // in every encoding a show accepts.
    if (tried) {
        markDamaged(planned, held > 0 ? frameAtByte(planned, restOffset) : firstFrame);
    }
    std::fill(restInto, restInto + restCount, std::uint8_t{0});
    return into;
}

int64_t TimelineReader::heldEnd(const PlannedClip& planned) const {
    const StemFile& file = files_[planned.file];
    // Whole frames only: a frame is played from one read or not at all.
    const int64_t blockAlign = int64_t(planned.layout->blockAlign);
    const int64_t end = file.aheadOffset + int64_t(file.aheadBytes);
    return planned.dataOffset + (end - planned.dataOffset) / blockAlign * blockAlign;
}

int64_t TimelineReader::heldBytesAt(const PlannedClip& planned, int64_t offset, std::size_t count) const {
    const StemFile& file = files_[planned.file];
    if (file.aheadBytes == 0 || offset < file.aheadOffset) {
        return 0;
    }
    return std::clamp<int64_t>(heldEnd(planned) - offset, 0, int64_t(count));
}

int64_t TimelineReader::frameAtByte(const PlannedClip& planned, int64_t offset) const {
    const int64_t frame = planned.from + (offset - planned.dataOffset) / int64_t(planned.layout->blockAlign);
    return std::min(frame, planned.until);
}

bool TimelineReader::openStem(const PlannedClip& planned) {
    StemFile& file = files_[planned.file];
    const PlaybackTimeline::Clip& clip = timeline_.clips[planned.clip];
    try {
        std::optional<FileHandle> handle = tryOpenBeneath(folder_, clip.media);
        // Only the very file that was hashed plays; a look-alike put in its
        // place does not, whatever it holds.
        if (!handle || identityOf(handle->fd()) != clip.identity) {
            return false;
        }
        if (!file.handle) {
            openFiles_.push_back(planned.file);
        }
        file.handle = std::move(*handle);
        file.checkedAt = readTime_;
        file.damaged = false;
        file.aheadBytes = 0;
        if (file.ahead.empty() && !spareAhead_.empty()) {
            file.ahead = std::move(spareAhead_.back());
            spareAhead_.pop_back();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TimelineReader::readInFull(const PlannedClip& planned, int64_t offset, std::uint8_t* into,
                                std::size_t count, const std::uint8_t*& bytes) {
    if (offset < planned.dataOffset || offset + int64_t(count) > planned.dataEnd) {
        return false;
    }
    StemFile& file = files_[planned.file];
    if (count >= readAheadBytes || file.aheadLentInRead == readNumber_) {
        // A span as large as the read-ahead, or a second clip of a file
        // whose buffer this read already uses, is read for the caller.
        bytes = into;
        return readAt(*file.handle, offset, into, count) && stillHashed(planned);
    }
    file.aheadBytes = 0;
    const std::size_t want = std::size_t(std::min<int64_t>(int64_t(readAheadBytes), planned.dataEnd - offset));
    if (file.ahead.empty()) {
        file.ahead.resize(readAheadBytes + sampleLoadSlack);
    }
    // Checked again after the read: bytes a writer changed meanwhile
    // never play, and neither do bytes of a file that proved shorter.
    if (!readAt(*file.handle, offset, file.ahead.data(), want) || !stillHashed(planned)) {
        return false;
    }
    file.aheadOffset = offset;
    file.aheadBytes = want;
    bytes = file.ahead.data();
    file.aheadLentInRead = readNumber_;
    return true;
}

bool TimelineReader::stillHashed(const PlannedClip& planned) {
    StemFile& file = files_[planned.file];
    const FileHandle& handle = *file.handle;
    const FileIdentity& hashed = timeline_.clips[planned.clip].identity;
    // An open file keeps its inode, but it can be written or cut short in
    // place: its size and both its times must still be those that were
    // hashed. The content time alone proves nothing, as any program may set
    // it back after a write; the status time it cannot set, and every write
    // moves it. (So does renaming, removing or re-permitting the file while
    // it is open: that cannot be told from a write without reading the
    // whole file again, and it is taken as one.)
    try {
        const FileIdentity current = identityOf(handle.fd());
        if (current.size != hashed.size || current.modifiedNanoseconds != hashed.modifiedNanoseconds ||
            current.changedNanoseconds != hashed.changedNanoseconds) {
            return false;
        }
        file.checkedAt = readTime_;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TimelineReader::readAt(const FileHandle& handle, int64_t offset, std::uint8_t* into, std::size_t count) const {
    // One positional read (the seek and the read in one call); it is only
    // repeated when a signal interrupts it or the kernel hands over less.
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(handle.fd(), into + got, count - got, off_t(offset + int64_t(got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += std::size_t(n);
    }
    return true;
}

void TimelineReader::closeFile(StemFile& file) {
    file.handle.reset();
    file.aheadBytes = 0;
    // A buffer this read's segments point into stays with its file.
    if (!file.ahead.empty() && file.aheadLentInRead != readNumber_) {
        spareAhead_.push_back(std::move(file.ahead));
        file.ahead = {};
    }
}

void TimelineReader::markDamaged(const PlannedClip& planned, int64_t fromFrame) {
    StemFile& file = files_[planned.file];
    if (file.handle) {
        // The descriptor goes; the verified bytes it gave stay and play.
        file.handle.reset();
        openFiles_.erase(std::find(openFiles_.begin(), openFiles_.end(), planned.file));
    }
    file.damaged = true;
    file.retryAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    if (!file.reported) {
        file.reported = true;
        damage_.push_back({timeline_.clips[planned.clip].media, fromFrame});
    }
}

} // namespace lumetra

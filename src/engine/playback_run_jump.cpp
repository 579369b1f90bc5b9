// Moving a running show: jumps to another place, holds at the end of a song.
//
// Ring frames keep counting the run's own time: ring frame r is presented at
// the anchor plus r frames, whatever it carries. A jump adds a leg from a
// ring frame J on, and the show frame of a ring frame is its leg's show
// frame plus the frames since the leg began. Reports give show frames
// through that mapping; endpoint figures and the switch word stay in ring
// frames, so an A/B cut and a jump never disagree about when a frame plays.
//
// A jump is handed to the audio side as one word (show_ring_set_jump): the
// frame J, the tag of the new leg and a fade. Every output reads the same
// word and the same ring, so every output moves at J. The disk side writes
// the new leg's frames with the new tag only after the word is out, and
// render takes a frame at or after J only with that tag: a frame written
// for the place left behind never plays from J on, even when a stalled disk
// side rewrites it late (the output then plays silence and counts it).
#include "engine/playback_run.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/core/show_ring_layout.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace lumetra {
namespace {

// Frames read ahead of a jump before it is placed: the disk side carries on
// from there at once.
int64_t stagedFramesOf(int64_t rate) { return rate / 4; }
// A hold is placed once its song's end comes this close: the refill, which
// keeps 2 s ahead, then writes the hold's silence with the hold's tag.
constexpr double holdReachSeconds = 2.5;

std::string notPlayingMessage() {
    return uiText("演出沒有在播放，無法移動。", "The show is not playing. It cannot move.");
}
std::string jumpWaitingMessage() {
    return uiText("上一次跳轉仍在進行。", "The previous jump is still under way.");
}
std::string jumpOutsideMessage() {
    return uiText("目標不在歌單內。", "That place is outside the setlist.");
}

// Frames a jump stays ahead of what the devices already hold: the 5 ms
// fade and a device cycle (1024 frames at 48 kHz) beyond it, so a buffer
// handed while the word goes out cannot carry the fade unapplied.
int64_t jumpLeadFrames(int64_t rate, const ShowRing* ring) {
    return show_ring_fade_frames(ring) + rate / 40;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::vector<PlaybackRun::Leg> PlaybackRun::legs() const {
    std::lock_guard lock(legsMutex_);
    return legs_;
}

const PlaybackRun::Leg& PlaybackRun::legAt(const std::vector<Leg>& legs, int64_t runFrame) {
    auto after = std::upper_bound(legs.begin(), legs.end(), runFrame,
                                  [](int64_t frame, const Leg& leg) { return frame < leg.runFrame; });
    return after == legs.begin() ? legs.front() : *(after - 1);
}

int64_t PlaybackRun::showFrameOfRun(int64_t runFrame) const {
    std::lock_guard lock(legsMutex_);
    const Leg& leg = legAt(legs_, runFrame);
    if (leg.held && runFrame >= leg.runFrame) {
        return std::max<int64_t>(leg.showFrame - 1, 0);
    }
    return leg.showFrame + (runFrame - leg.runFrame);
}

std::optional<PlaybackRun::Leg> PlaybackRun::placeLeg(int64_t notBefore, int64_t showFrame, bool held, bool fades) {
    const int64_t ringPosition = std::max<int64_t>(show_ring_position(ring_.get()), 0);
    int64_t furthest = ringPosition;
    int64_t least = std::numeric_limits<int64_t>::max();
    for (ShowOutput* output : outputs_) {
        const ShowOutputStats stats = show_output_stats(output);
        const int64_t handed = stats.firstHostTime != 0 ? stats.nextFrame : ringPosition;
        furthest = std::max(furthest, handed);
        least = std::min(least, handed);
    }
    const int64_t runFrame = std::max(notBefore, furthest + jumpLeadFrames(rate_, ring_.get()));
    // Render knows two legs at a time: the one before the latest jump and
    // the one after it, so a jump waits until every device has crossed the
    // one before. Only a hold not yet begun may be replaced (by a jump at or
    // before it, under its tag): what the ring still holds of it after the
    // new place's first frames is silence, rewritten long before it plays.
    const JumpWord last(show_ring_jump_word(ring_.get()));
    int32_t tag = int32_t((last.tag + 1) & 0xFFFF);
    if (last.runFrame > 0 && least < last.runFrame) {
        bool holdAhead = false;
        {
            std::lock_guard lock(legsMutex_);
            holdAhead = legs_.back().held && legs_.back().runFrame == last.runFrame;
        }
        if (!holdAhead || furthest + show_ring_fade_frames(ring_.get()) >= last.runFrame ||
            runFrame > last.runFrame) {
            return std::nullopt;
        }
        tag = int32_t(last.tag);
    }
    const Leg leg{runFrame, showFrame, held, tag};
    {
        std::lock_guard lock(legsMutex_);
        while (legs_.size() > 1 && legs_.back().runFrame >= runFrame) {
            legs_.pop_back();
        }
        legs_.push_back(leg);
    }
    // Nothing before the jump ends earlier than either end, so the order of
    // the two words does not matter to any frame render may play.
    constexpr int64_t endless = int64_t(1) << 46;
    const int64_t end = held ? endless : runFrame + (frames_ - showFrame);
    endRunFrame_.store(end, std::memory_order_release);
    show_ring_set_total_frames(ring_.get(), end);
    show_ring_set_jump(ring_.get(), runFrame, tag, fades);
    return leg;
}

// On the disk queue: the first frames of `showFrame` in staged_, unless
// they are there already (a hold reads the song it waits for ahead).
void PlaybackRun::stage(int64_t showFrame) {
    if (stagedShowFrame_ == showFrame) {
        return;
    }
    stagedFrames_ = std::min(stagedFramesOf(rate_), frames_ - showFrame);
    staged_.resize(size_t(stagedFrames_ * lanes_));
    reader_->read(showFrame, stagedFrames_, std::span<float>(staged_));
    if (timecodeSignal_) {
        // The new place's own timecode, as a run from there would carry it.
        timecodeSignal_->render(showFrame, stagedFrames_, staged_.data(), lanes_, timecodeLanes_);
    }
    stagedShowFrame_ = showFrame;
}

// On the disk queue, right after the leg was placed: its first frames
// from staged_, then the ring goes on from there.
void PlaybackRun::writeStaged(const Leg& leg) {
    show_ring_write_leg(ring_.get(), leg.runFrame, int32_t(stagedFrames_), staged_.data(), leg.tag);
    scheduledThrough_ = leg.runFrame + stagedFrames_;
}

PlaybackJump PlaybackRun::jumpTo(int64_t showFrame, const std::string& cause, uint64_t commandHostTime) {
    require(showFrame >= 0 && showFrame < frames_, jumpOutsideMessage());
    work_.sync([this] {
        require(!stopped_ && !error_ && !outputs_.empty() && show_ring_position(ring_.get()) >= 0,
                notPlayingMessage());
    });
    const auto asked = std::chrono::steady_clock::now();
    std::optional<PlaybackJump> placed;
    std::optional<std::string> refusal;
    disk_.sync([&] {
        stage(showFrame);
        const double refill = millisecondsSince(asked);
        std::optional<Leg> leg;
        work_.sync([&] {
            if (stopped_ || error_) {
                refusal = notPlayingMessage();
                return;
            }
            const std::vector<Leg> before = legs();
            leg = placeLeg(0, showFrame, false, true);
            if (!leg) {
                refusal = jumpWaitingMessage();
                return;
            }
            {
                std::lock_guard lock(legsMutex_);
                pendingHold_.reset();  // a jump ends any hold
            }
            const Leg& left = legAt(before, leg->runFrame);
            PlaybackJump jump;
            jump.cause = cause;
            jump.fromShowFrame = left.held ? left.showFrame : left.showFrame + (leg->runFrame - left.runFrame);
            jump.showFrame = showFrame;
            jump.runFrame = leg->runFrame;
            jump.hostTime = show_host_plus_seconds(show_ring_anchor(ring_.get()), double(leg->runFrame) / double(rate_));
            jump.commandHostTime = commandHostTime;
            jump.refillMilliseconds = refill;
            jumps_.push_back(jump);
            placed = jump;
        });
        if (leg) {
            writeStaged(*leg);
        }
    });
    if (refusal) {
        throw ShowError(*refusal);
    }
    // The rest of the two seconds ahead, without waiting for the next tick.
    disk_.async([this, alive = alive_] {
        if (alive->load(std::memory_order_acquire)) {
            refillTick();
        }
    });
    return *placed;
}

void PlaybackRun::holdAt(int64_t boundary, int64_t waitAt, const std::string& cause, uint64_t commandHostTime) {
    require(waitAt >= 0 && waitAt < frames_ && boundary >= 0, jumpOutsideMessage());
    work_.sync([&] {
        require(!stopped_ && !error_ && !outputs_.empty(), notPlayingMessage());
        std::lock_guard lock(legsMutex_);
        pendingHold_ = PendingHold{boundary, waitAt, cause, commandHostTime};
    });
    // Placed now when the end is near; the refill ticks watch for it otherwise.
    disk_.sync([this] { prepareHold(); });
    disk_.async([this, alive = alive_] {
        if (alive->load(std::memory_order_acquire)) {
            refillTick();
        }
    });
}

bool PlaybackRun::cancelHold() {
    return work_.sync([this] {
        std::lock_guard lock(legsMutex_);
        const bool waiting = pendingHold_.has_value();
        pendingHold_.reset();
        return waiting;
    });
}

// On the disk queue (a refill tick or a hold's request).
void PlaybackRun::prepareHold() {
    std::optional<PendingHold> hold;
    {
        std::lock_guard lock(legsMutex_);
        hold = pendingHold_;
    }
    if (!hold) {
        return;
    }
    stage(hold->waitAt);
    std::optional<Leg> leg;
    work_.sync([&] {
        if (stopped_ || error_) {
            return;
        }
        {
            std::lock_guard lock(legsMutex_);
            if (!pendingHold_ || pendingHold_->boundary != hold->boundary) {
                return;  // cancelled or replaced meanwhile
            }
        }
        // The ring frame of the song's end on the leg that plays it.
        const int64_t ringPosition = std::max<int64_t>(show_ring_position(ring_.get()), 0);
        const std::vector<Leg> now = legs();
        const Leg& playing = legAt(now, ringPosition);
        const int64_t boundaryRunFrame = playing.held ? ringPosition : playing.runFrame + (hold->boundary - playing.showFrame);
        if (boundaryRunFrame - ringPosition > int64_t(holdReachSeconds * double(rate_))) {
            return;  // still beyond the ring's reach
        }
        leg = placeLeg(boundaryRunFrame, hold->waitAt, true, true);
        if (!leg) {
            return;  // a jump is being crossed: the next tick tries again
        }
        {
            std::lock_guard lock(legsMutex_);
            pendingHold_.reset();
        }
        PlaybackJump jump;
        jump.cause = hold->cause;
        jump.fromShowFrame = playing.showFrame + (leg->runFrame - playing.runFrame);
        jump.showFrame = hold->waitAt;
        jump.runFrame = leg->runFrame;
        jump.hostTime = show_host_plus_seconds(show_ring_anchor(ring_.get()), double(leg->runFrame) / double(rate_));
        jump.commandHostTime = hold->commandHostTime;
        jump.held = true;
        jumps_.push_back(jump);
    });
    if (leg) {
        // Frames already written from the song's end on carry the old tag:
        // the held leg's silence is written over them.
        scheduledThrough_ = std::min(scheduledThrough_, leg->runFrame);
    }
}

} // namespace lumetra

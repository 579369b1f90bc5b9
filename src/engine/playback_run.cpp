#include "engine/playback_run.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/core/show_output_layout.h"
#include "engine/output_refusal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <span>

namespace lumetra {
namespace {

// Frames mixed and written to the ring at a time. A block of 64 channels
// of 1024 frames (270 KB) is still in the core's second-level cache when
// the ring write reads it back; 4096-frame blocks were not, and cost the
// disk queue a tenth more (measured on the 64-port bench show). The files
// are still read 256 KiB at a time (TimelineReader::readAheadBytes).
constexpr int64_t blockFrames = readSpanFrames / 4;
constexpr double outputAliveSeconds = 0.12; // an output called this recently is running
// The ring holds two seconds ahead of a three-second ring; a refill every
// quarter second keeps at least 1.75 s of show in it while waking the disk
// side four times a second, each time for three spans. A large follow does
// not wait for the next tick.
constexpr auto refillPeriod = std::chrono::milliseconds(250);
// How often a run with failover looks whether the audio server dropped an
// output's stream: an atomic flag, read on the state queue.
constexpr auto failoverLookPeriod = std::chrono::milliseconds(1);
constexpr double rejoinLookSeconds = 0.25;  // a lost output looks for its device this often

std::string separateDevicesMessage() {
    return uiText("請選一到兩個獨立的音訊裝置。", "Choose one or two separate audio devices.");
}
std::string startOutsideMessage() {
    return uiText("起播位置不在歌單內。", "The start position is outside the setlist.");
}
std::string gainRangeMessage() {
    return uiText("播放增益須在−60到0 dB內。", "Playback gain must be between −60 and 0 dB.");
}
std::string timecodeLevelMessage() {
    return uiText("LTC電平須在−30到−3 dBFS內。", "The LTC level must be between −30 and −3 dBFS.");
}
std::string deviceFormatMessage() {
    return uiText("所選端點須支援目前取樣率、Float32及所需輸出埠。",
                  "The chosen output must support this sample rate, Float32 and the outputs needed.");
}
std::string bufferMessage() { return uiText("無法配置播放緩衝。", "Could not allocate the playback buffer."); }
std::string startTimeMessage() {
    return uiText("起播時間已過、太近或超過15分鐘。",
                  "The start time has passed, is too close, or is more than 15 minutes away.");
}
std::string warmUpMessage() {
    return uiText("先讓兩條輸出都完成暖機。", "Wait until both outputs are warmed up.");
}
std::string notStartedMessage() { return uiText("演出尚未開始。", "The show has not started yet."); }
std::string switchWaitingMessage() {
    return uiText("上一次切換仍在等待。", "The previous switch is still waiting.");
}
std::string otherSilentMessage() {
    return uiText("另一條輸出目前沒有在送音，維持原輸出。",
                  "The other output is not playing right now. Staying on this one.");
}
std::string switchAtEndMessage() {
    return uiText("到歌單結尾，維持原輸出。", "At the end of the setlist. Staying on this output.");
}
std::string standbyNotReadyMessage() { return uiText("備機尚未就緒。", "The standby is not ready."); }
std::string standbySilentMessage() {
    return uiText("備機的輸出沒有在出聲，不接手。", "The standby output is not playing. Not taking over.");
}
std::string takeoverAtEndMessage() {
    return uiText("到歌單結尾，備機不接手。", "At the end of the setlist. The standby does not take over.");
}

double wallClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool deviceFits(const OutputDevice& device, RouteMode mode, const PlaybackTimeline& timeline) {
    const int64_t fewest = mode == RouteMode::patch ? timeline.outputChannels : 2;
    return device.playable && std::abs(device.rate - double(timeline.rate())) < 0.01 &&
           device.channels >= fewest && device.channels <= 256;
}

} // namespace

PlaybackRun::PlaybackRun(PlaybackTimeline timeline, std::vector<OutputDevice> devices, RouteMode mode,
                         double gainDB, int64_t from, std::optional<double> startAtUnixTime, bool standby,
                         double timecodeLevelDB, OutputCycle cycle)
    : work_("app.lumetra.player.state"), disk_("app.lumetra.player.disk-read") {
    bool separate = devices.size() == 1 || (devices.size() == 2 && devices[0].id != devices[1].id);
    require(separate, separateDevicesMessage());
    require(from >= 0 && from < timeline.frames(), startOutsideMessage());
    require(gainDB >= -60.0 && gainDB <= 0.0, gainRangeMessage());
    require(timecodeLevelDB >= lowestTimecodeLevelDB && timecodeLevelDB <= highestTimecodeLevelDB,
            timecodeLevelMessage());
    const int64_t streamChannels = AudioPlatform::current().maximumStreamChannels();
    for (const OutputDevice& device : devices) {
        require(deviceFits(device, mode, timeline), deviceFormatMessage());
        require(device.channels <= streamChannels, [&] { return channelLimitMessage(device, streamChannels); });
    }

    rate_ = timeline.rate();
    frames_ = timeline.frames();
    lanes_ = timeline.lanes();
    const int64_t capacity = 3 * rate_;
    ShowRing* ring = nullptr;
    if (capacity <= std::numeric_limits<int32_t>::max() && lanes_ <= std::numeric_limits<int32_t>::max()) {
        ring = show_ring_new(int32_t(lanes_), int32_t(rate_), int32_t(capacity), frames_ - from);
    }
    require(ring != nullptr, bufferMessage());
    ring_.reset(ring);

    reader_ = std::make_unique<TimelineReader>(timeline, from);
    timeline_ = std::move(timeline);
    startShowFrame_ = from;
    legs_.push_back(Leg{0, from, false, 0});
    endRunFrame_.store(frames_ - from, std::memory_order_release);
    devices_ = std::move(devices);
    bufferBytes_ = capacity * (4 * lanes_ + 8);
    mode_ = mode;
    gain_ = float(std::pow(10.0, gainDB / 20.0));
    cycle_ = cycle;
    block_.resize(size_t(blockFrames * lanes_));
    for (const ShowProject::Patch& patch : timeline_.manifest.patch) {
        if (patch.role != timecodeRole) {
            continue;
        }
        for (const int64_t port : patch.ports) {
            timecodeLanes_.push_back(port - 1);
        }
        // The outputs scale every lane by the gain; the timecode's lanes are
        // written at the level over the gain, so that they leave the device
        // at the level whatever the gain: a desk must not lose lock because
        // the music was turned down. The monitor routes never carry them.
        const double peak = std::pow(10.0, timecodeLevelDB / 20.0) / double(gain_);
        timecodeSignal_ = std::make_unique<TimecodeSignal>(timeline_.manifest, peak);
        timecode_.emplace(timeline_.manifest);
    }

    if (standby) {
        active_ = 1;
        show_ring_set_switch(ring_.get(), 1, 0);
    }

    try {
        work_.sync([&] {
            openOutputs();
            preFill();
            arm(startAtUnixTime);
            timer_ = std::make_unique<RepeatingTimer>(disk_, refillPeriod, [this, alive = alive_] {
                if (alive->load(std::memory_order_acquire)) {
                    refillTick();
                }
            });
        });
    } catch (...) {
        work_.sync([this] { closeOutputs(); });
        throw;
    }
}

PlaybackRun::~PlaybackRun() {
    alive_->store(false, std::memory_order_release);
    failoverTimer_.reset();  // waits for a look that is running
    timer_.reset();    // waits for a refill that is running
    disk_.sync([] {});  // and for one a follow asked for
    closeOutputs();  // no callback reads the ring after this
    ring_.reset();
}

void PlaybackRun::openOutputs() {
    for (size_t i = 0; i < devices_.size(); ++i) {
        const OutputDevice& device = devices_[i];
        const std::vector<int32_t> routes = routeTable(mode_, device.channels, timeline_.outputChannels);
        AudioStatus status;
        ShowOutput* output = show_output_open_cycle(ring_.get(), device.id, int32_t(i), routes.data(),
                                                    int32_t(device.channels), !device.isVirtual(), cycle_, &status,
                                                    gain_);
        require(output != nullptr, [&] { return outputStartMessage(device, status, rate_); });
        outputs_.push_back(output);
        watches_.emplace_back(show_host_time());
        lostMarks_.emplace_back();
        rejoinedMarks_.emplace_back();
    }
}

void PlaybackRun::preFill() {
    writeAhead(std::min(2 * rate_, remainingFrames()));
    for (auto& damage : newDamage()) {
        damaged_.push_back(std::move(damage));
    }
    damagedCount_.store(damaged_.size(), std::memory_order_release);
}

std::vector<TimelineReader::Damage> PlaybackRun::newDamage() {
    const auto& found = reader_->damage();
    std::vector<TimelineReader::Damage> fresh(found.begin() + std::ptrdiff_t(damageSeen_), found.end());
    damageSeen_ = found.size();
    return fresh;
}

std::vector<TimelineReader::Damage> PlaybackRun::damagedStems() {
    return work_.sync([this] { return damaged_; });
}

// Writes ring frames from scheduledThrough_ up to `target` in reads of at
// most one block. A reading failure propagates.
// Each frame is written for the leg that carries it; a held leg's frames
// are silence on every lane.
void PlaybackRun::writeAhead(int64_t target) {
    const std::vector<Leg> legs = this->legs();
    while (scheduledThrough_ < target) {
        const Leg& leg = legAt(legs, scheduledThrough_);
        int64_t count = std::min(target - scheduledThrough_, blockFrames);
        if (&leg != &legs.back()) {
            count = std::min(count, (&leg + 1)->runFrame - scheduledThrough_);
        }
        const std::span<float> block(block_.data(), size_t(count * lanes_));
        const int64_t showFrame = leg.showFrame + (scheduledThrough_ - leg.runFrame);
        if (leg.held) {
            std::fill(block.begin(), block.end(), 0.0f);
        } else {
            count = std::min(count, frames_ - showFrame);
            const std::span<float> played = block.first(size_t(count * lanes_));
            reader_->read(showFrame, count, played);
            if (timecodeSignal_) {
                // The timecode of the show frame this leg plays: after a jump it
                // is the new place's own, as a run from there would carry it.
                timecodeSignal_->render(showFrame, count, played.data(), lanes_, timecodeLanes_);
            }
        }
        show_ring_write_leg(ring_.get(), scheduledThrough_, int32_t(count), block.data(), leg.tag);
        scheduledThrough_ += count;
    }
}

void PlaybackRun::arm(std::optional<double> startAtUnixTime) {
    const double delay = startAtUnixTime ? *startAtUnixTime - wallClockSeconds() : 0.4;
    require(delay >= 0.12 && delay <= longestStartWaitSeconds, startTimeMessage());
    show_ring_arm(ring_.get(), show_host_plus_seconds(show_host_time(), delay));
}

void PlaybackRun::refillTick() {
    if (halted_.load(std::memory_order_acquire)) {
        return;
    }
    const bool rewrite = refillRequested_.exchange(false, std::memory_order_acq_rel);
    const int64_t ringPosition = std::max<int64_t>(show_ring_position(ring_.get()), 0);
    if (rewrite) {
        // Rewrite from 100 ms before the new position.
        scheduledThrough_ = std::min(std::max<int64_t>(ringPosition - rate_ / 10, 0), remainingFrames());
    }
    try {
        prepareHold();
        writeAhead(std::min(ringPosition + 2 * rate_, remainingFrames()));
        // A damaged stem only goes silent: the show plays on, and the
        // driver tells the operator.
        auto fresh = newDamage();
        if (!fresh.empty()) {
            work_.sync([this, &fresh] {
                for (auto& damage : fresh) {
                    damaged_.push_back(std::move(damage));
                }
                damagedCount_.store(damaged_.size(), std::memory_order_release);
            });
        }
    } catch (const std::exception& failure) {
        const std::string message = failure.what();
        work_.sync([this, &message] {
            if (!error_) {
                error_ = message;
                halted_.store(true, std::memory_order_release);
            }
        });
    }
}

void PlaybackRun::closeOutputs() {
    for (ShowOutput* output : outputs_) {
        show_output_close(output);
    }
    outputs_.clear();
}

bool PlaybackRun::calledRecently(const ShowOutputStats& stats, uint64_t now) const {
    return stats.firstHostTime != 0 && show_host_plus_seconds(stats.lastHostTime, outputAliveSeconds) >= now;
}

int64_t PlaybackRun::switchOutput() {
    return work_.sync([this] {
        require(!stopped_ && !error_ && outputs_.size() == 2, warmUpMessage());
        const int64_t ringPosition = show_ring_position(ring_.get());
        require(ringPosition >= 0, notStartedMessage());
        require(!cutRunFrame_ || ringPosition >= *cutRunFrame_, switchWaitingMessage());
        const uint64_t now = show_host_time();
        require(calledRecently(show_output_stats(outputs_[size_t(1 - active_)]), now), otherSilentMessage());
        std::optional<int64_t> furthest;
        for (ShowOutput* output : outputs_) {
            const ShowOutputStats stats = show_output_stats(output);
            if (stats.firstHostTime != 0) {
                furthest = std::max(furthest.value_or(stats.nextFrame), stats.nextFrame);
            }
        }
        const int64_t cutRunFrame = furthest.value_or(ringPosition) + rate_ / 10;
        require(cutRunFrame < remainingFrames(), switchAtEndMessage());
        active_ = 1 - active_;
        cutRunFrame_ = cutRunFrame;
        show_ring_set_switch(ring_.get(), int32_t(active_), cutRunFrame);
        return showFrameOfRun(cutRunFrame);
    });
}

int64_t PlaybackRun::activateStandby(bool fromFirstBeat) {
    return work_.sync([this, fromFirstBeat] {
        require(outputs_.size() == 1 && active_ == 1 && !stopped_ && !error_, standbyNotReadyMessage());
        const int64_t ringPosition = show_ring_position(ring_.get());
        const ShowOutputStats stats = show_output_stats(outputs_[0]);
        const bool started = stats.firstHostTime != 0;
        // Before the start it is enough that the device calls the output
        // with usable buffers; after it, the output must be playing.
        const bool playing =
            ringPosition < 0 ? stats.callbacks > stats.malformedBuffers : calledRecently(stats, show_host_time());
        require(playing, standbySilentMessage());
        const int64_t base = started ? stats.nextFrame : ringPosition;
        bool unclaimed = false;
        int64_t cutRunFrame = 0;
        // A takeover lands this far past the frame the next buffer starts
        // with: time for the decision to reach that buffer's callback, and
        // no more, so that the first audible frame reaches the device in the
        // next cycle. Like the longer lead before it, it is shorter than a
        // buffer: a callback that begins in the microseconds between the two
        // steps above still renders the cut's buffer silent.
        const int64_t lead = rate_ * 272 / 48000;
        if (fromFirstBeat) {
            unclaimed = ringPosition < rate_ / 4;
            cutRunFrame = unclaimed ? 0 : base + lead;
        } else {
            cutRunFrame = ringPosition < 0 ? 0 : base + lead;
        }
        require(cutRunFrame < remainingFrames(), takeoverAtEndMessage());
        show_ring_set_switch(ring_.get(), 0, unclaimed ? -1 : cutRunFrame);
        cutRunFrame_ = cutRunFrame;
        active_ = 0;
        return showFrameOfRun(cutRunFrame);
    });
}

std::optional<int64_t> PlaybackRun::yieldToStandby() {
    return work_.sync([this]() -> std::optional<int64_t> {
        if (outputs_.size() != 1 || active_ != 0 || stopped_) {
            return std::nullopt;
        }
        const ShowOutputStats stats = show_output_stats(outputs_[0]);
        const int64_t cutRunFrame =
            std::max<int64_t>(stats.firstHostTime != 0 ? stats.nextFrame : show_ring_position(ring_.get()), 0);
        show_ring_set_switch(ring_.get(), 1, cutRunFrame);
        cutRunFrame_ = cutRunFrame;
        active_ = 1;
        return showFrameOfRun(cutRunFrame);
    });
}

void PlaybackRun::follow(int64_t frames) {
    work_.sync([this, frames] {
        if (outputs_.size() != 1 || active_ != 1 || stopped_ || frames == 0) {
            return;
        }
        show_ring_shift(ring_.get(), frames);
        if (std::abs(frames) > rate_ / 2) {
            refillRequested_.store(true, std::memory_order_release);
            disk_.async([this, alive = alive_] {
                if (alive->load(std::memory_order_acquire)) {
                    refillTick();
                }
            });
        }
    });
}

int64_t PlaybackRun::position(uint64_t hostTime) const {
    return showFrameOfRun(show_ring_position_at(ring_.get(), hostTime));
}

void PlaybackRun::stop() {
    work_.sync([this] {
        stopped_ = true;
        halted_.store(true, std::memory_order_release);
        // A refill may be waiting for this queue: cancel without waiting
        // for it; the timer itself goes with the run.
        if (timer_) {
            timer_->cancel();
        }
        if (failoverTimer_) {
            failoverTimer_->cancel();
        }
        closeOutputs();
    });
}

void PlaybackRun::restartPeaks() {
    work_.sync([this] {
        for (std::vector<float>& held : heldPeaks_) {
            std::fill(held.begin(), held.end(), 0.0f);
        }
    });
}

PlaybackReport PlaybackRun::report() {
    return work_.sync([this] { return reportNow(); });
}

PlaybackReport PlaybackRun::reportNow() {
    const int64_t ringPosition = show_ring_position(ring_.get());
    const std::vector<Leg> legs = this->legs();
    const Leg& leg = legAt(legs, std::max<int64_t>(ringPosition, 0));
    const bool held = leg.held && ringPosition >= leg.runFrame;
    // Unclamped while playing; a hold never finishes the show.
    const int64_t showPosition =
        held ? std::max<int64_t>(leg.showFrame - 1, 0)
             : leg.showFrame + (std::max<int64_t>(ringPosition, 0) - std::max<int64_t>(leg.runFrame, 0));
    PlaybackReport report;
    report.held = held;
    if (held) {
        report.heldAtFrame = leg.showFrame;
    }
    report.jumps = jumps_;
    report.packageID = timeline_.packageID;
    report.showStartFrame = startShowFrame_;
    report.position = std::min(showPosition, frames_);
    report.totalFrames = frames_;
    const size_t count = std::min(devices_.size(), outputs_.size());
    heldPeaks_.resize(count);
    float taken[maximumOutputChannels];
    for (size_t i = 0; i < count; ++i) {
        report.endpoints.push_back(EndpointReport::of(devices_[i], show_output_stats(outputs_[i])));
        report.endpoints.back().lost = lostMarks_[i];
        report.endpoints.back().rejoined = rejoinedMarks_[i];
        // The callback's maxima since the last report, held here until
        // the period ends.
        const auto channels = size_t(show_output_take_peaks(outputs_[i], taken, maximumOutputChannels));
        std::vector<float>& held = heldPeaks_[i];
        held.resize(std::max(held.size(), channels), 0.0f);
        for (size_t k = 0; k < channels; ++k) {
            held[k] = std::max(held[k], taken[k]);
        }
        report.endpoints.back().peaks = held;
    }
    const bool allHandedOver = std::all_of(report.endpoints.begin(), report.endpoints.end(),
                                           [&](const EndpointReport& endpoint) { return endpoint.nextFrame >= remainingFrames(); });
    report.finished = !held && (showPosition >= frames_ + 2 * rate_ ||
                                (showPosition >= frames_ + rate_ / 4 && allHandedOver));
    report.warmReady = outputs_.size() == 2 &&
                       calledRecently(show_output_stats(outputs_[size_t(1 - active_)]), show_host_time());
    if (cutRunFrame_) {
        report.cutShowFrame = showFrameOfRun(*cutRunFrame_);
        report.activeOutput = std::max<int64_t>(ringPosition, 0) < *cutRunFrame_ ? 1 - active_ : active_;
    } else {
        report.activeOutput = active_;
    }
    report.maximumBufferBytes = bufferBytes_;
    report.error = error_;
    report.hostPosition = showFrameOfRun(show_ring_position(ring_.get()));
    if (timecode_) {
        // At the end the last frame played; before the start the first to play.
        const std::optional<ShowTimecode::Frame> frame = timecode_->frameAt(std::min(report.position, frames_ - 1));
        if (frame) {
            report.timecode = frame->timecode.text();
        }
    }
    return report;
}

} // namespace lumetra

namespace lumetra {

int64_t PlaybackRun::nextShowFrame(const ShowOutputStats& stats) const {
    const int64_t ringFrame = stats.firstHostTime != 0 ? stats.nextFrame : show_ring_position(ring_.get());
    return showFrameOfRun(std::max<int64_t>(ringFrame, 0));
}

PlaybackRun::OutputLook PlaybackRun::watchOutputs(bool failover) {
    if (failover && !failoverTimer_ && devices_.size() == 2) {
        // A device that goes away is taken over from at the next look of
        // its own, not at the next pass of the caller's loop: each
        // millisecond that waits is a frame more of the show unheard.
        failoverTimer_ = std::make_unique<RepeatingTimer>(work_, failoverLookPeriod, [this, alive = alive_] {
            if (alive->load(std::memory_order_acquire) && !stopped_) {
                noteGoneOutputs();
            }
        });
    }
    std::vector<LostOutput> gone;
    OutputLook look = noteLostOutputs(failover, gone);
    if (!gone.empty()) {
        for (OutputChange& change : rejoinLostOutputs(gone)) {
            look.changes.push_back(std::move(change));
        }
        look.report = report();
    }
    return look;
}

void PlaybackRun::noteGoneOutputs() {
    const uint64_t now = show_host_time();
    for (size_t i = 0; i < outputs_.size(); ++i) {
        if (!watches_[i].lost() && show_output_gone(outputs_[i])) {
            if (auto change = noteLoss(i, /*failover=*/true, now)) {
                pendingChanges_.push_back(std::move(*change));
            }
        }
    }
}

std::optional<OutputChange> PlaybackRun::noteLoss(size_t i, bool failover, uint64_t now) {
    const ShowOutputStats stats = show_output_stats(outputs_[i]);
    const std::optional<OutputLossReason> reason = watches_[i].look(stats.callbacks, show_output_gone(outputs_[i]), now);
    if (!reason) {
        return std::nullopt;
    }
    OutputChange change;
    change.kind = OutputChange::Kind::lost;
    change.output = int32_t(i);
    change.deviceName = devices_[i].name;
    change.reason = *reason;
    change.mark = OutputMark{now, nextShowFrame(stats)};
    lostMarks_[i] = change.mark;
    rejoinedMarks_[i].reset();
    if (failover) {
        change.failoverTo = failOverFrom(i, stats, now);
    }
    return change;
}

PlaybackRun::OutputLook PlaybackRun::noteLostOutputs(bool failover, std::vector<LostOutput>& gone) {
    return work_.sync([this, failover, &gone] {
        OutputLook look;
        std::vector<OutputChange>& changes = look.changes;
        // Losses the failover's own look found since the last pass.
        changes = std::move(pendingChanges_);
        pendingChanges_.clear();
        if (stopped_) {
            look.report = reportNow();
            return look;
        }
        const uint64_t now = show_host_time();
        for (size_t i = 0; i < outputs_.size(); ++i) {
            const ShowOutputStats stats = show_output_stats(outputs_[i]);
            const bool gone = show_output_gone(outputs_[i]);
            if (watches_[i].resumed(stats.callbacks, gone, now)) {
                // A stream that stalled and calls back again: the same
                // device plays on, at the host clock's position.
                OutputChange change;
                change.kind = OutputChange::Kind::rejoined;
                change.output = int32_t(i);
                change.deviceName = devices_[i].name;
                change.mark = OutputMark{now, showFrameOfRun(show_ring_position_at(ring_.get(), now))};
                rejoinedMarks_[i] = change.mark;
                changes.push_back(std::move(change));
                continue;
            }
            if (auto change = noteLoss(i, failover, now)) {
                changes.push_back(std::move(*change));
            }
        }
        // The outputs a rejoin may look for, found in the same visit to the
        // state queue: a pass with none costs no second visit.
        for (size_t i = 0; i < watches_.size(); ++i) {
            if (watches_[i].lost() && show_output_gone(outputs_[i])) {
                gone.push_back(LostOutput{i, devices_[i]});
            }
        }
        if (gone.empty()) {
            look.report = reportNow();
        }
        return look;
    });
}

// On the state queue: when output `lost` carried the show, the other one
// takes it over from the first frame that neither has handed to its
// device. It already plays in step, silently, so the cut needs no wait.
// The two devices run their own cycles: the lost one may have been handed
// up to a quantum more than the other when it went, and those frames must
// not sound a second time.
std::optional<int32_t> PlaybackRun::failOverFrom(size_t lost, const ShowOutputStats& lostStats, uint64_t now) {
    if (outputs_.size() != 2 || error_) {
        return std::nullopt;
    }
    const int64_t ringPosition = show_ring_position(ring_.get());
    const int64_t audible = cutRunFrame_ && ringPosition < *cutRunFrame_ ? 1 - active_ : active_;
    const size_t other = 1 - lost;
    if (int64_t(lost) != audible || watches_[other].lost()) {
        return std::nullopt;
    }
    const ShowOutputStats stats = show_output_stats(outputs_[other]);
    if (!calledRecently(stats, now)) {
        return std::nullopt;
    }
    const int64_t lostHandedUntil = lostStats.firstHostTime != 0 ? lostStats.nextFrame : 0;
    const int64_t cutRunFrame = std::max<int64_t>({stats.nextFrame, lostHandedUntil, 0});
    if (cutRunFrame >= remainingFrames()) {
        return std::nullopt;
    }
    active_ = int64_t(other);
    cutRunFrame_ = cutRunFrame;
    show_ring_set_switch(ring_.get(), int32_t(other), cutRunFrame);
    return int32_t(other);
}

// Off the state queue (the device list and a new stream take a while): a
// lost output whose stream the server dropped, and whose device is listed
// again under its name, gets a new stream there, which locks onto the host
// clock's position by itself.
std::vector<OutputChange> PlaybackRun::rejoinLostOutputs(const std::vector<LostOutput>& lost) {
    std::vector<OutputChange> changes;
    const uint64_t now = show_host_time();
    if (now < nextRejoinLook_) {
        return changes;
    }
    nextRejoinLook_ = show_host_plus_seconds(now, rejoinLookSeconds);
    std::vector<OutputDevice> listed;
    try {
        listed = OutputDevice::outputs();
    } catch (const std::exception&) {
        return changes;  // the server is not back yet
    }
    for (const LostOutput& output : lost) {
        const auto back = std::find_if(listed.begin(), listed.end(), [&](const OutputDevice& device) {
            return device.name == output.device.name && deviceFits(device, mode_, timeline_);
        });
        if (back == listed.end()) {
            continue;
        }
        const std::vector<int32_t> routes = routeTable(mode_, back->channels, timeline_.outputChannels);
        AudioStatus status;
        ShowOutput* opened = show_output_open_cycle(ring_.get(), back->id, int32_t(output.index), routes.data(),
                                                    int32_t(back->channels), !back->isVirtual(), cycle_, &status,
                                                    gain_);
        if (opened == nullptr) {
            continue;  // tried again at the next look
        }
        ShowOutput* replaced = work_.sync([&]() -> ShowOutput* {
            if (stopped_ || output.index >= outputs_.size()) {
                return opened;
            }
            ShowOutput* old = outputs_[output.index];
            outputs_[output.index] = opened;
            devices_[output.index].id = back->id;
            const uint64_t at = show_host_time();
            watches_[output.index].restart(at);
            OutputChange change;
            change.kind = OutputChange::Kind::rejoined;
            change.output = int32_t(output.index);
            change.deviceName = back->name;
            change.mark = OutputMark{at, showFrameOfRun(show_ring_position_at(ring_.get(), at))};
            rejoinedMarks_[output.index] = change.mark;
            changes.push_back(std::move(change));
            return old;
        });
        show_output_close(replaced);
    }
    return changes;
}

} // namespace lumetra

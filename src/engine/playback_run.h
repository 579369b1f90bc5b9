#pragma once

#include "base/repeating_timer.h"
#include "base/serial_queue.h"
#include "engine/core/show_engine.h"
#include "engine/output_watch.h"
#include "engine/platform/output_device.h"
#include "engine/playback_report.h"
#include "engine/route_mode.h"
#include "engine/route_table.h"
#include "package/playback_timeline.h"
#include "package/show_timecode.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// One playback of a show on one or two outputs (A = index 0, B = index 1).
// The run fills a three-second ring from the show's files, keeps it two
// seconds ahead of the play position, and moves the audible role between
// the outputs: the operator's A/B switch, a silent single-output run taking
// the show over, an audible one handing it back, and a silent standby
// following another machine's position.
//
// Every public operation but position() runs on the run's state queue and
// waits for it. Positions returned are show frames.
class PlaybackRun {
public:
    using RouteMode = lumetra::RouteMode;

    // The longest a run waits for a start time it is given.
    static constexpr double longestStartWaitSeconds = 900.0;
    // The peak of the timecode signal on every port the "ltc" role is
    // patched to, in dBFS (0 dBu on EBU-aligned interfaces), and its range.
    static constexpr double defaultTimecodeLevelDB = -18.0;
    static constexpr double lowestTimecodeLevelDB = -30.0;
    static constexpr double highestTimecodeLevelDB = -3.0;

    // Checks the devices against the show, opens the outputs, reads the first
    // two seconds, and arms the start 0.4 s from now or at `startAtUnixTime`
    // (seconds since 1970 UTC). A standby run starts silent. The ports the
    // "ltc" role is patched to carry the show's timecode at a peak of
    // `timecodeLevelDB`, whatever the gain. Every output, also one rejoined
    // later, asks the audio server for `cycle`. Throws ShowError; nothing
    // stays open when it throws.
    PlaybackRun(PlaybackTimeline timeline, std::vector<OutputDevice> devices, RouteMode mode, double gainDB,
                int64_t from = 0, std::optional<double> startAtUnixTime = std::nullopt, bool standby = false,
                double timecodeLevelDB = defaultTimecodeLevelDB, OutputCycle cycle = OutputCycle::standard);
    // Cancels the refill, closes the outputs, then frees the ring.
    ~PlaybackRun();
    PlaybackRun(const PlaybackRun&) = delete;
    PlaybackRun& operator=(const PlaybackRun&) = delete;

    // Hands the show to the other output 100 ms after the furthest buffer
    // already given to a device. Returns the show frame of the cut.
    int64_t switchOutput();
    // Its endpoints carry each output's per-channel peaks since the last
    // restartPeaks() (or the start).
    [[nodiscard]] PlaybackReport report();
    // Begins a new peak period: the report rate's own meter window.
    void restartPeaks();
    // Makes a silent single-output run audible; returns the show frame from
    // which it plays.
    int64_t activateStandby(bool fromFirstBeat = false);
    // Silences an audible single-output run from the next frame it has not
    // handed to its device; absent when the run is not in that state.
    std::optional<int64_t> yieldToStandby();
    // Moves every output to show frame `showFrame` at one ring frame at
    // least one device cycle ahead of anything handed to a device: the 5 ms
    // before it fade out, the new place starts at its first sample unfaded.
    // The first quarter second of the new place is read before the jump is
    // placed (the wait is in the record). Throws ShowError when refused.
    PlaybackJump jumpTo(int64_t showFrame, const std::string& cause, uint64_t commandHostTime);
    // Falls silent at show frame `boundary` (the end of the playing song)
    // and waits there until jumpTo; `waitAt` is the song the wait is for,
    // read ahead so that the jump to it needs no read.
    void holdAt(int64_t boundary, int64_t waitAt, const std::string& cause, uint64_t commandHostTime);
    // Drops a hold that has not begun to sound; false when none was waiting.
    bool cancelHold();
    // Moves a silent standby's play position by `frames`.
    void follow(int64_t frames);
    // The show frame presented at `hostTime`; any thread. Unarmed: start − 1.
    [[nodiscard]] int64_t position(uint64_t hostTime) const;
    // Closes the outputs and ends the refill; the run stays readable.
    void stop();

    // Every stem found damaged so far (each once, in the order found): it
    // plays silence while the rest of the show plays on.
    [[nodiscard]] std::vector<TimelineReader::Damage> damagedStems();
    // How many entries damagedStems() has now, without waiting for the
    // state queue: a loop asks for the list only when this grows.
    [[nodiscard]] size_t damagedStemCount() const { return damagedCount_.load(std::memory_order_acquire); }
    // Looks at every output for a device that went away (see OutputWatch)
    // and returns what changed since the last look: outputs found lost, and
    // lost outputs that play again on their device, which came back under
    // the same name (looked for at most every quarter second). With
    // `failover`, the loss of the audible output of a two-output run hands
    // the show to the other one at once, from the first frame that output
    // has not yet handed to its device. Called from one thread (the run
    // driver's loop); a rejoin blocks it while the new stream opens.
    // Returns the report after those changes too: while no output is lost,
    // one visit to the state queue serves a whole pass of the loop.
    struct OutputLook {
        std::vector<OutputChange> changes;
        PlaybackReport report;
    };
    [[nodiscard]] OutputLook watchOutputs(bool failover);

    // The ring, for tools that read the engine below the run (the capture
    // check and tests).
    [[nodiscard]] const ShowRing* ring() const { return ring_.get(); }

private:
    struct RingFree {
        void operator()(ShowRing* ring) const { show_ring_free(ring); }
    };

    void openOutputs();
    void preFill();
    void arm(std::optional<double> startAtUnixTime);
    void refillTick();
    void writeAhead(int64_t target);
    // Damage the reader found since the last call (disk side).
    [[nodiscard]] std::vector<TimelineReader::Damage> newDamage();
    void closeOutputs();
    // report() on the state queue.
    [[nodiscard]] PlaybackReport reportNow();
    [[nodiscard]] bool calledRecently(const ShowOutputStats& stats, uint64_t now) const;
    // A lost output whose stream the server dropped: a rejoin looks for its device.
    struct LostOutput {
        size_t index;
        OutputDevice device;
    };
    // Also lists in `gone` the outputs a rejoin may look for, this look's
    // losses included, and takes the report when there are none.
    [[nodiscard]] OutputLook noteLostOutputs(bool failover, std::vector<LostOutput>& gone);
    // One output's look: the loss it finds, failed over from with `failover`.
    [[nodiscard]] std::optional<OutputChange> noteLoss(size_t index, bool failover, uint64_t now);
    // The failover's own look, on the state queue: outputs whose stream the
    // server dropped, noted (and failed over from) into pendingChanges_.
    void noteGoneOutputs();
    [[nodiscard]] std::optional<int32_t> failOverFrom(size_t lost, const ShowOutputStats& lostStats, uint64_t now);
    [[nodiscard]] std::vector<OutputChange> rejoinLostOutputs(const std::vector<LostOutput>& lost);
    // The show frame output `index` plays next: its continuity position once
    // it started, else the host clock's.
    [[nodiscard]] int64_t nextShowFrame(const ShowOutputStats& stats) const;
    // The ring frame at which the show ends on its present leg.
    [[nodiscard]] int64_t remainingFrames() const { return endRunFrame_.load(std::memory_order_acquire); }

    // Ring frames count the run's own time from its first frame; a leg says
    // which show frames they carry: from `runFrame` on, the show from
    // `showFrame` (or, `held`, silence waiting before `showFrame`), written
    // to the ring with `tag` (see show_ring_set_jump). The first leg starts
    // at ring frame 0 with the start frame; each jump adds one.
    struct Leg {
        int64_t runFrame = 0;
        int64_t showFrame = 0;
        bool held = false;
        int32_t tag = 0;
    };
    struct PendingHold {
        int64_t boundary;  // show frame where the song ends
        int64_t waitAt;
        std::string cause;
        uint64_t commandHostTime;
    };
    [[nodiscard]] std::vector<Leg> legs() const;
    [[nodiscard]] static const Leg& legAt(const std::vector<Leg>& legs, int64_t runFrame);
    // The show frame a ring frame carries (unclamped; held: the frame before the one waited at).
    [[nodiscard]] int64_t showFrameOfRun(int64_t runFrame) const;
    // On the state queue: places a leg from the earliest ring frame at least
    // one device cycle ahead (and not before `notBefore`); none when a
    // jump placed before it is still being crossed.
    [[nodiscard]] std::optional<Leg> placeLeg(int64_t notBefore, int64_t showFrame, bool held, bool fades);
    // On the disk queue: places a waiting hold once its boundary comes
    // within the ring's reach, and reads the song it waits for ahead.
    void prepareHold();
    void stage(int64_t showFrame);
    void writeStaged(const Leg& leg);

    SerialQueue work_;
    SerialQueue disk_;
    // Cleared before teardown; the refill timer does nothing once it is false.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    PlaybackTimeline timeline_;
    std::unique_ptr<TimelineReader> reader_;
    // With an "ltc" patch entry: the timecode written into its ports' lanes
    // on the disk side (beside the reader), and the rule the report reads
    // the timecode from.
    std::unique_ptr<TimecodeSignal> timecodeSignal_;
    std::vector<int64_t> timecodeLanes_;
    std::optional<ShowTimecode> timecode_;
    int64_t startShowFrame_ = 0;  // the show frame of ring frame 0: where the run began
    int64_t rate_ = 0;
    int64_t frames_ = 0;
    int64_t lanes_ = 0;
    std::vector<OutputDevice> devices_;
    int64_t bufferBytes_ = 0;
    std::unique_ptr<ShowRing, RingFree> ring_;
    RouteMode mode_ = RouteMode::monitor;
    float gain_ = 1.0f;
    OutputCycle cycle_ = OutputCycle::standard;  // every output's, rejoined ones too
    std::vector<ShowOutput*> outputs_;
    std::unique_ptr<RepeatingTimer> timer_;
    // Looks for a dropped stream between the driver's passes once a caller
    // asked for failover; created on the driver's thread, runs on the state queue.
    std::unique_ptr<RepeatingTimer> failoverTimer_;

    // Owned by the disk queue (the state queue during construction).
    int64_t scheduledThrough_ = 0;
    std::vector<float> block_;  // one read of at most blockFrames frames
    std::vector<float> staged_;  // the first frames of the place a jump goes to
    int64_t stagedShowFrame_ = -1;
    int64_t stagedFrames_ = 0;
    size_t damageSeen_ = 0;     // entries of the reader's damage already handed on

    // Set on the state queue, read by the disk queue without waiting for it:
    // a refill tick costs no round trip to the state queue.
    std::atomic<bool> refillRequested_{false};  // rewrite the ring around the position
    std::atomic<bool> halted_{false};           // stopped or failed: no more refills
    std::atomic<size_t> damagedCount_{0};       // damaged_.size(), published after each growth

    // Written on the state queue, read by the disk queue and position().
    mutable std::mutex legsMutex_;
    std::vector<Leg> legs_;
    std::optional<PendingHold> pendingHold_;
    std::atomic<int64_t> endRunFrame_{0};

    // Owned by the state queue.
    std::vector<PlaybackJump> jumps_;
    std::optional<int64_t> cutRunFrame_;  // the ring frame of the latest cut
    int64_t active_ = 0;
    std::optional<std::string> error_;
    std::vector<TimelineReader::Damage> damaged_;
    bool stopped_ = false;
    std::vector<OutputWatch> watches_;       // one per output, in output order
    std::vector<OutputChange> pendingChanges_;  // found by the failover's look, for the next watchOutputs
    std::vector<std::optional<OutputMark>> lostMarks_;
    std::vector<std::optional<OutputMark>> rejoinedMarks_;

    // Owned by the thread that calls watchOutputs.
    uint64_t nextRejoinLook_ = 0;  // host time of the next search for returned devices
    std::vector<std::vector<float>> heldPeaks_;  // per output, per device channel
};

} // namespace lumetra

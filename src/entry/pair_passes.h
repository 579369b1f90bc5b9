#pragma once

#include "engine/playback_report.h"
#include "entry/operator_notices.h"
#include "pair/pair_link.h"
#include "pair/pair_playback.h"
#include "pair/pair_standby_steps.h"
#include "pair/standby_output_watch.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lumetra {

class PlaybackRun;

// What the run driver itself keeps about a pair for the run's summary.
struct PairRunRecord {
    std::optional<int64_t> yieldedFrame;           // primary: first frame it muted at
    std::vector<int64_t> reclaimFrames;            // primary: frames it took the show back at
    std::optional<uint64_t> signalBeforeTakeover;  // standby: output A's signal frames just before a takeover
};

// The pair logic of one pass of the run driver's loop: the primary's pass
// (heartbeats, yielding to a standby that took over, reclaiming from one
// that went silent) or the standby's pass (receiving, following, taking
// over), with their operator notices. Used only from the loop thread.
class PairPasses {
public:
    PairPasses(PairLink& link, PlaybackRun& run, OperatorNotices& notices, int64_t rate);
    PairPasses(const PairPasses&) = delete;
    PairPasses& operator=(const PairPasses&) = delete;

    // One pass for `report`. True when the standby found that the primary
    // stopped normally: the loop ends, stopped by the primary.
    [[nodiscard]] bool pass(const PlaybackReport& report);

    // Tells the other machine that this one stops: a primary stops the run
    // between six stop pulses at the last position, a standby that took
    // over between six "stopped" replies; a standby that did not take over
    // says nothing.
    void announceStop(const PlaybackReport& last);

    [[nodiscard]] const PairRunRecord& record() const { return record_; }
    // The uptime at which the next pair decision falls due, for the loop to
    // wake at it rather than at its next pass.
    [[nodiscard]] std::optional<double> decisionDue() const { return link_.decisionDue(); }

private:
    // The run's pair operations, noting output A's signal frames just
    // before each takeover attempt.
    class StandbyPlayback final : public PairPlayback {
    public:
        StandbyPlayback(PlaybackRun& run, PairRunRecord& record) : run_(run), record_(record) {}
        int64_t activateStandby(bool fromFirstBeat) override;
        std::optional<int64_t> yieldToStandby() override;
        void follow(int64_t frames) override;
        [[nodiscard]] int64_t position(uint64_t hostTime) const override;
        const PlaybackReport* report = nullptr;  // the pass's report

    private:
        PlaybackRun& run_;
        PairRunRecord& record_;
    };

    [[nodiscard]] bool standbyPass(const PlaybackReport& report);
    void primaryPass(const PlaybackReport& report);

    PairLink& link_;
    PlaybackRun& run_;
    OperatorNotices& notices_;
    int64_t rate_;
    StandbyPlayback playback_;
    StandbyOutputWatch watch_;
    StandbyTakeover takeover_;
    bool ownOutputLive_ = true;
    bool bufferTold_ = false;
    PairRunRecord record_;
};

} // namespace lumetra

#include "entry/pair_passes.h"

#include "base/show_error.h"
#include "engine/core/show_engine.h"
#include "engine/playback_run.h"
#include "pair/pair_clock.h"
#include "pair/pair_notices.h"

#include <chrono>
#include <thread>

namespace lumetra {

namespace {

// The other machine hears of a stop six times, this far apart, so that one
// lost datagram does not make a standby take over.
constexpr int stopAnnouncements = 6;
// In seconds. Six announcements have five pauses between them, so a stop holds the calling thread
// for at least 5 x 8 = 40 ms.
constexpr double stopAnnouncementSpacing = 0.008;
// The primary calls a standby that answered before "stopped answering" after this.
constexpr double answerSilenceSeconds = 1.0;

double uptime() {
    return systemPairClock().uptime();
}

void pauseBetweenAnnouncements() {
    std::this_thread::sleep_for(std::chrono::duration<double>(stopAnnouncementSpacing));
}

} // namespace

// Cleared first, so that a report without endpoints leaves no figure from an earlier attempt. Each
// attempt overwrites the last, whether or not the activation then succeeds.
int64_t PairPasses::StandbyPlayback::activateStandby(bool fromFirstBeat) {
    if (report != nullptr) {
        record_.signalBeforeTakeover.reset();
        if (!report->endpoints.empty()) {
            record_.signalBeforeTakeover = report->endpoints.front().signalFrames;
        }
    }
    return run_.activateStandby(fromFirstBeat);
}

std::optional<int64_t> PairPasses::StandbyPlayback::yieldToStandby() {
    return run_.yieldToStandby();
}

void PairPasses::StandbyPlayback::follow(int64_t frames) {
    run_.follow(frames);
}

int64_t PairPasses::StandbyPlayback::position(uint64_t hostTime) const {
    return run_.position(hostTime);
}

// record_ is declared after playback_ and is not yet constructed when its reference is passed on.
// The StandbyPlayback constructor may therefore only bind it, not read it.
PairPasses::PairPasses(PairLink& link, PlaybackRun& run, OperatorNotices& notices, int64_t rate)
    : link_(link), run_(run), notices_(notices), rate_(rate), playback_(run, record_), watch_(uptime()) {}

bool PairPasses::pass(const PlaybackReport& report) {
    if (!bufferTold_) {
        bufferTold_ = true;
        if (link_.receiveBufferShort()) {
            notices_.say(pairReceiveBufferNotice(link_.receiveBufferGranted(), PairSocket::receiveBufferAsked));
        }
    }
    if (link_.sending()) {
        primaryPass(report);
        return false;
    }
    return standbyPass(report);
}

bool PairPasses::standbyPass(const PlaybackReport& report) {
    const double now = uptime();
    link_.setOutputLive(watch_.live(report, link_.begin(), rate_, now, show_host_time()));
    link_.setShowLength(report.totalFrames);
    link_.receive(report.position, rate_, [this](uint64_t host) { return playback_.position(host); });

    if (link_.primaryStopped()) {
        notices_.say(primaryStoppedNotice());
        return true;
    }

    if (const std::optional<std::string> relock = followPrimary(link_, playback_, rate_)) {
        notices_.say(*relock);
    }

    playback_.report = &report;
    const std::optional<std::string> takeover = takeover_.pass(link_, playback_, report, show_host_time());
    playback_.report = nullptr;
    if (takeover) {
        notices_.say(*takeover);
        // The takeover step spoke for this pass; the standing notices below
        // would only alternate with it on every pass.
        return false;
    }

    if (link_.takeoverFrame()) {
        return false;
    }
    if (const std::optional<int64_t> distance = link_.tooFarApart()) {
        notices_.say(tooFarApartNotice(*distance, rate_));
    } else if (!link_.outputLive() && watch_.stalled(now)) {
        notices_.say(standbyOutputSilentNotice());
    } else if (link_.traffic().flooded()) {
        notices_.say(pairLinkFloodedNotice());
    } else if (link_.trafficOnlyUnverified()) {
        notices_.say(unverifiedPairTrafficNotice());
    } else if (!link_.primaryRevision() && link_.olderPeerRevision()) {
        notices_.say(olderPrimaryNotice(*link_.olderPeerRevision()));
    } else if (const std::optional<int64_t> revision = link_.primaryRevision()) {
        notices_.say(primaryRevisionNotice(*revision));
    }
    return false;
}

void PairPasses::primaryPass(const PlaybackReport& report) {
    link_.pollStandby();

    if (link_.standbyTookOver() && !ownOutputLive_ && link_.standbyWentSilent() &&
        report.position < report.totalFrames) {
        try {
            const int64_t frame = run_.activateStandby(false);
            link_.recordReclaim();
            ownOutputLive_ = true;
            record_.reclaimFrames.push_back(frame);
            notices_.say(primaryReclaimedNotice());
        } catch (const ShowError& error) {
            notices_.say(primaryDidNotReclaimNotice(error.message()));
        }
        return;
    }

    if (link_.standbyTookOver()) {
        if (!ownOutputLive_ && link_.traffic().flooded()) {
            // Replies may be among what the link lost: the reclaim waits for real silence.
            notices_.say(replyPortFloodedNotice());
            return;
        }
        if (ownOutputLive_) {
            if (const std::optional<int64_t> frame = run_.yieldToStandby()) {
                ownOutputLive_ = false;
                if (!record_.yieldedFrame) {
                    record_.yieldedFrame = frame;
                }
            }
        }
        notices_.say(link_.standbyEnded() ? standbyEndedNotice() : standbyMutedPrimaryNotice());
        return;
    }

    link_.send(report, rate_);
    const std::optional<double> heard = link_.standbyHeard();
    if (link_.traffic().flooded()) {
        notices_.say(replyPortFloodedNotice());
    } else if (!heard) {
        notices_.say(link_.olderPeerRevision() ? olderStandbyNotice(*link_.olderPeerRevision())
                                               : noStandbyAnswerNotice());
    } else if (uptime() - *heard > answerSilenceSeconds) {
        notices_.say(standbyStoppedAnsweringNotice());
    } else if (link_.standbyState() == PairLink::StandbyState::armed) {
        notices_.say(standbyArmedNotice());
    } else {
        notices_.say(standbyConnectedNotice());
    }
}

void PairPasses::announceStop(const PlaybackReport& last) {
    if (link_.sending()) {
        // The first pulse goes out before the run stops, so the time stop() takes cannot delay it.
        // All six carry the same last position.
        link_.sendStop(last.position);
        run_.stop();
        for (int i = 1; i < stopAnnouncements; ++i) {
            pauseBetweenAnnouncements();
            link_.sendStop(last.position);
        }
        return;
    }
    if (!link_.takeoverFrame()) {
        return;
    }
    // The other way round from the primary: the run is stopped before the first reply says so.
    run_.stop();
    link_.sendStandbyStop();
    for (int i = 1; i < stopAnnouncements; ++i) {
        pauseBetweenAnnouncements();
        link_.sendStandbyStop();
    }
}

} // namespace lumetra

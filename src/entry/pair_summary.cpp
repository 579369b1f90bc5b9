#include "entry/pair_summary.h"

#include "pair/pair_following.h"
#include "pair/pair_standby_state.h"
#include "pair/pair_statistics.h"
#include "pair/pair_takeover_state.h"
#include "pair/pair_transport.h"

#include <optional>

namespace lumetra {

namespace {

// Keeps "no figure" apart from a real zero: an offset of 0 frames is written as 0, an offset that
// was never found as null.
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Of these fields only referenceBefore may be missing, so it alone goes through orNull.
nlohmann::json relockJSON(const PairFollowing::Relock& relock) {
    return {
        {"atSecond", relock.at},
        {"frames", relock.frames},
        {"primaryInterfaceFrames", relock.primaryInterfaceFrames},
        {"hostFrameOffset", relock.hostFrameOffset},
        {"referenceBefore", orNull(relock.referenceBefore)},
        {"spreadFrames", relock.spread},
        {"pulses", relock.pulses},
    };
}

} // namespace

nlohmann::json pairSummary(const PairLink& link, const PairRunRecord& record, double clockOffset) {
    const PairTransport& transport = link.transport();
    const PairTakeoverState& takeover = link.takeover();
    const PairFollowing& following = link.following();
    const PairStatistics& figures = link.statistics();
    nlohmann::json relocks = nlohmann::json::array();
    for (const PairFollowing::Relock& relock : following.relockLog()) {
        relocks.push_back(relockJSON(relock));
    }
    const std::optional<PairLink::StandbyState> state = link.standbyState();
    const PairReceiveCounts counts = transport.receiveCounts();
    return {
        {"role", link.sending() ? "primary" : "standby"},
        {"revision", PairLink::revision},
        {"primaryRevision", orNull(link.primaryRevision())},
        {"primaryStopped", link.primaryStopped()},
        {"maximumPulseGapMilliseconds", figures.maximumPulseGap() * 1000},
        {"pulseGapsOver120Milliseconds", figures.pulseGapsOverLimit()},
        {"silenceLimitMilliseconds", PairLink::silenceLimit * 1000},
        {"primaryPositionOffsetFrames", orNull(following.positionOffset())},
        {"followSteps", following.followSteps()},
        {"followTotalFrames", following.followTotal()},
        {"lastFollowResidualFrames", orNull(following.lastFollowResidual())},
        {"relocks", following.relocks()},
        {"lastRelockFrames", orNull(following.lastRelock())},
        {"relockLog", relocks},
        {"primaryInterfaceFramesLowest", orNull(following.primaryInterfaceLowest())},
        {"primaryInterfaceFramesHighest", orNull(following.primaryInterfaceHighest())},
        {"primaryInterfaceLargestStepFrames", following.primaryInterfaceLargestStep()},
        {"lateSecondsRefused", following.lateSecondsRefused()},
        {"largestLatenessRefusedFrames", following.largestLatenessRefused()},
        {"maximumArrivalGapMilliseconds", figures.maximumArrivalGap() * 1000},
        {"arrivalGapsOver120Milliseconds", figures.arrivalGapsOverLimit()},
        {"standbyState", state ? nlohmann::json(std::string(pairStandbyStateText(*state))) : nlohmann::json(nullptr)},
        {"standbyTakeoverFrame", orNull(takeover.standbyTakeoverFrame())},
        {"yieldedFrame", orNull(record.yieldedFrame)},
        {"reclaimFrames", record.reclaimFrames},
        {"reclaims", takeover.reclaims()},
        {"standbyEnded", link.standbyEnded()},
        {"sendFailures", transport.sendFailures()},
        {"maximumLoopGapMilliseconds", figures.maximumLoopGap() * 1000},
        {"maximumSendGapMilliseconds", figures.maximumSendGap() * 1000},
        {"lastSendError", transport.lastSendError()},
        {"validPackets", figures.validPackets()},
        {"receivedPackets", link.receivedPackets()},
        {"verifiedPackets", figures.verifiedPackets()},
        {"clockOffsetSeconds", clockOffset},
        {"minimumObservedSkewFrames", orNull(figures.minimumObservedSkew())},
        {"takeoverFrame", orNull(link.takeoverFrame())},
        {"beforeTakeoverSignalFrames", orNull(record.signalBeforeTakeover)},
        {"junkPackets", counts.junk},
        {"unverifiedPackets", counts.unverified},
        {"duplicatePackets", counts.duplicates},
        {"throttledPackets", counts.throttled},
        {"kernelDroppedPackets", counts.kernelDrops},
        {"queueDroppedPackets", counts.queueDrops},
        {"floodedSeconds", link.traffic().floodedWindows()},
        {"refusedPulses", figures.refusedPulses()},
        {"unansweredPulses", link.unansweredPulses()},
        {"receiveBufferBytes", link.receiveBufferGranted()},
    };
}

std::string noTakeoverMessage(const PairLink& link) {
    const PairStatistics& figures = link.statistics();
    return "未接手：收到" + std::to_string(link.receivedPackets()) + "，驗證" +
           std::to_string(figures.verifiedPackets()) + "，位置相符" + std::to_string(figures.validPackets()) +
           "，最小差" + std::to_string(figures.minimumObservedSkew().value_or(-1)) + " frames。";
}

} // namespace lumetra

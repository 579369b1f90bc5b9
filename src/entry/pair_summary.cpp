#include "entry/pair_summary.h"

#include "pair/pair_standby_state.h"

#include <optional>

namespace lumetra {

namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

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
    nlohmann::json relocks = nlohmann::json::array();
    for (const PairFollowing::Relock& relock : link.following().relockLog()) {
        relocks.push_back(relockJSON(relock));
    }
    const std::optional<PairLink::StandbyState> state = link.standbyState();
    return {
        {"role", link.sending() ? "primary" : "standby"},
        {"revision", PairLink::revision},
        {"primaryRevision", orNull(link.primaryRevision())},
        {"primaryStopped", link.primaryStopped()},
        {"maximumPulseGapMilliseconds", link.statistics().maximumPulseGap() * 1000},
        {"pulseGapsOver120Milliseconds", link.statistics().pulseGapsOverLimit()},
        {"silenceLimitMilliseconds", PairLink::silenceLimit * 1000},
        {"primaryPositionOffsetFrames", orNull(link.following().positionOffset())},
        {"followSteps", link.following().followSteps()},
        {"followTotalFrames", link.following().followTotal()},
        {"lastFollowResidualFrames", orNull(link.following().lastFollowResidual())},
        {"relocks", link.following().relocks()},
        {"lastRelockFrames", orNull(link.following().lastRelock())},
        {"relockLog", relocks},
        {"primaryInterfaceFramesLowest", orNull(link.following().primaryInterfaceLowest())},
        {"primaryInterfaceFramesHighest", orNull(link.following().primaryInterfaceHighest())},
        {"primaryInterfaceLargestStepFrames", link.following().primaryInterfaceLargestStep()},
        {"lateSecondsRefused", link.following().lateSecondsRefused()},
        {"largestLatenessRefusedFrames", link.following().largestLatenessRefused()},
        {"maximumArrivalGapMilliseconds", link.statistics().maximumArrivalGap() * 1000},
        {"arrivalGapsOver120Milliseconds", link.statistics().arrivalGapsOverLimit()},
        {"standbyState", state ? nlohmann::json(std::string(pairStandbyStateText(*state))) : nlohmann::json(nullptr)},
        {"standbyTakeoverFrame", orNull(link.takeover().standbyTakeoverFrame())},
        {"yieldedFrame", orNull(record.yieldedFrame)},
        {"reclaimFrames", record.reclaimFrames},
        {"reclaims", link.takeover().reclaims()},
        {"standbyEnded", link.standbyEnded()},
        {"sendFailures", link.transport().sendFailures()},
        {"maximumLoopGapMilliseconds", link.statistics().maximumLoopGap() * 1000},
        {"maximumSendGapMilliseconds", link.statistics().maximumSendGap() * 1000},
        {"lastSendError", link.transport().lastSendError()},
        {"validPackets", link.statistics().validPackets()},
        {"receivedPackets", link.statistics().receivedPackets()},
        {"verifiedPackets", link.statistics().verifiedPackets()},
        {"clockOffsetSeconds", clockOffset},
        {"minimumObservedSkewFrames", orNull(link.statistics().minimumObservedSkew())},
        {"takeoverFrame", orNull(link.takeoverFrame())},
        {"beforeTakeoverSignalFrames", orNull(record.signalBeforeTakeover)},
        {"junkPackets", link.traffic().junk()},
        {"unverifiedPackets", link.traffic().unverified()},
        {"kernelDroppedPackets", link.traffic().kernelDrops()},
        {"drainsCut", link.traffic().drainsCut()},
        {"floodedSeconds", link.traffic().floodedWindows()},
        {"refusedPulses", link.statistics().refusedPulses()},
        {"staleStamps", link.transport().staleStamps()},
    };
}

std::string noTakeoverMessage(const PairLink& link) {
    const PairStatistics& figures = link.statistics();
    return "未接手：收到" + std::to_string(figures.receivedPackets()) + "，驗證" +
           std::to_string(figures.verifiedPackets()) + "，位置相符" + std::to_string(figures.validPackets()) +
           "，最小差" + std::to_string(figures.minimumObservedSkew().value_or(-1)) + " frames。";
}

} // namespace lumetra

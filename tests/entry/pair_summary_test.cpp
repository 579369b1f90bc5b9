// The "pair" object of the run's summary, built from a fresh link and the
// driver's own record.
#include "entry/pair_summary.h"
#include "pair/pair_setup.h"

#include "entry/pair_process_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {
namespace {

// Drops order and values, so one comparison of two sets reports a missing key as well as an
// unexpected one.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

const std::set<std::string> pairKeys = {
    "role", "revision", "primaryRevision", "primaryStopped", "maximumPulseGapMilliseconds",
    "pulseGapsOver120Milliseconds", "silenceLimitMilliseconds", "primaryPositionOffsetFrames", "followSteps",
    "followTotalFrames", "lastFollowResidualFrames", "relocks", "lastRelockFrames", "relockLog",
    "primaryInterfaceFramesLowest", "primaryInterfaceFramesHighest", "primaryInterfaceLargestStepFrames",
    "lateSecondsRefused", "largestLatenessRefusedFrames", "maximumArrivalGapMilliseconds",
    "arrivalGapsOver120Milliseconds", "standbyState", "standbyTakeoverFrame", "yieldedFrame", "reclaimFrames",
    "reclaims", "standbyEnded", "sendFailures", "maximumLoopGapMilliseconds", "maximumSendGapMilliseconds",
    "lastSendError", "validPackets", "receivedPackets", "verifiedPackets", "clockOffsetSeconds",
    "minimumObservedSkewFrames", "takeoverFrame", "beforeTakeoverSignalFrames", "junkPackets", "unverifiedPackets",
    "duplicatePackets", "throttledPackets", "kernelDroppedPackets", "queueDroppedPackets", "floodedSeconds",
    "refusedPulses", "unansweredPulses", "receiveBufferBytes"};

TEST(PairSummary, AFreshLinkGivesAll48KeysWithNullForEveryAbsentValue) {
    struct Case {
        const char* name;
        bool sending;
        const char* role;
    };
    for (const Case& c : {Case{"primary", true, "primary"}, Case{"standby", false, "standby"}}) {
        SCOPED_TRACE(c.name);
        PairLink link("127.0.0.1:" + std::to_string(lumetra::testing::freeUDPPort()), c.sending,
                      PairSetup::newPairKey(), "package", 2e9, 0);
        PairRunRecord record;
        record.yieldedFrame = 4800;
        record.reclaimFrames = {9600, 19200};
        record.signalBeforeTakeover = 0;
        const nlohmann::json pair = pairSummary(link, record, -0.25);
        EXPECT_EQ(pairKeys.size(), 48u);
        EXPECT_EQ(keysOf(pair), pairKeys);
        EXPECT_EQ(pair["role"], c.role);
        EXPECT_EQ(pair["revision"], 7);
        EXPECT_EQ(pair["silenceLimitMilliseconds"], 120.0);
        EXPECT_EQ(pair["clockOffsetSeconds"], -0.25);
        EXPECT_EQ(pair["yieldedFrame"], 4800);
        EXPECT_EQ(pair["reclaimFrames"], nlohmann::json({9600, 19200}));
        EXPECT_EQ(pair["beforeTakeoverSignalFrames"], 0);
        EXPECT_EQ(pair["relockLog"], nlohmann::json::array());
        for (const char* absent : {"primaryRevision", "primaryPositionOffsetFrames", "lastFollowResidualFrames",
                                   "lastRelockFrames", "primaryInterfaceFramesLowest", "primaryInterfaceFramesHighest",
                                   "standbyState", "standbyTakeoverFrame", "minimumObservedSkewFrames",
                                   "takeoverFrame"}) {
            EXPECT_TRUE(pair[absent].is_null()) << absent;
        }
        for (const char* count : {"junkPackets", "unverifiedPackets", "duplicatePackets", "throttledPackets",
                                  "kernelDroppedPackets", "queueDroppedPackets", "floodedSeconds", "refusedPulses",
                                  "unansweredPulses"}) {
            EXPECT_EQ(pair[count], 0) << count;
        }
        EXPECT_GT(pair["receiveBufferBytes"].get<int64_t>(), 0);
        EXPECT_EQ(noTakeoverMessage(link), "未接手：收到0，驗證0，位置相符0，最小差-1 frames。");
    }
}

} // namespace
} // namespace lumetra

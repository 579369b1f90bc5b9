/*
 * Checks when a standby's output counts as live, using made-up reports and times so that nothing
 * has to wait. Once buffers have arrived, the age of the report's host time decides. Before that,
 * the callback count has to keep moving, and without any report the time given to the constructor
 * is the starting point.
 */
#include "pair/standby_output_watch.h"
#include "pair_link_fixture.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

TEST(StandbyOutputWatchTest, AStartedOutputIsLiveWhileItsBuffersKeepComing) {
    StandbyOutputWatch watch(10.0);
    const uint64_t host = 9'000'000'000;
    PlaybackReport report = playingReport(pairBegin + 1000, host);
    // The uptime is 10.0 in both calls, so the host time alone decides: a gap of 120,000,000 is
    // still live, 121,000,000 is not.
    EXPECT_TRUE(watch.live(report, pairBegin, pairRate, 10.0, host + 120'000'000));
    EXPECT_FALSE(watch.live(report, pairBegin, pairRate, 10.0, host + 121'000'000));
    EXPECT_FALSE(watch.live(PlaybackReport{}, pairBegin, pairRate, 10.0, host)) << "no output at all";
}

TEST(StandbyOutputWatchTest, BeforeItsFirstBufferTheCallbacksMustKeepMoving) {
    struct Case {
        const char* name;
        uint64_t callbacks;
        int64_t hostPosition;
        uint64_t malformed;
        double later;
        bool live;
    };
    const Case cases[] = {
        {"called back in count-in", 3, pairBegin - 1000, 0, 0.1, true},
        {"never called back", 0, pairBegin - 1000, 0, 0.0, false},
        {"an eighth of a second past begin", 3, pairBegin + pairRate / 8, 0, 0.0, false},
        {"malformed buffers", 3, pairBegin - 1000, 1, 0.0, false},
        {"callbacks stalled for 0.13 s", 3, pairBegin - 1000, 0, 0.13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyOutputWatch watch(100.0);
        PlaybackReport report = playingReport(pairBegin, 0);
        report.hostPosition = c.hostPosition;
        // Zero stands for an output that has not had its first buffer.
        report.endpoints[0].firstHostTime = 0;
        report.endpoints[0].callbacks = c.callbacks;
        report.endpoints[0].malformedBuffers = c.malformed;
        (void)watch.live(report, pairBegin, pairRate, 100.0, 0);
        // The call before this one noted the callback count at 100.0. The count is the same now,
        // which is accepted after 0.1 s but not after 0.13 s.
        EXPECT_EQ(watch.live(report, pairBegin, pairRate, 100.0 + c.later, 0), c.live);
        if (c.callbacks != 0) {
            EXPECT_EQ(watch.stalled(100.0 + c.later), c.later > 0.12);
        }
    }
}

TEST(StandbyOutputWatchTest, TheSilenceBeforeTheFirstCallbackCountsFromStartUp) {
    StandbyOutputWatch watch(50.0);
    EXPECT_FALSE(watch.stalled(50.1)) << "0.1 s after start-up the output may still be opening";
    EXPECT_TRUE(watch.stalled(50.13));
}

} // namespace
} // namespace lumetra

#include "pair/pair_notices.h"
#include "pair/pair_standby_steps.h"
#include "pair_link_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// A standby in steady play whose primary sounds `offset` frames ahead of it,
// with no network delay and no primary output latency.
struct SteadyPrimary {
    StandbyBench bench;
    FakePlayback playback;
    uint64_t sequence = 0;
    // How far the primary is ahead, in frames; negative means behind. Tests change it between
    // beats to move the primary.
    int64_t offset = 0;

    explicit SteadyPrimary(int64_t frames) : offset(frames) {
        // Ten seconds past the beginning, so the count-in is over and heartbeats carry ordinary
        // playing positions.
        bench.ownPosition = pairBegin + 10 * pairRate;
        playback.ownPosition = bench.ownPosition;
    }
    // One heartbeat 15 ms after the previous one.
    void beat() {
        // Clock and position must advance together: 15 ms at 48,000 frames a second is 720 frames.
        // If they disagreed, the offset would drift from beat to beat.
        bench.clock.advance(0.015);
        bench.ownPosition += 720;
        const int64_t primary = bench.ownPosition + offset;
        // All three positions are equal, which models an output without latency.
        bench.deliver({heartbeatPulse(++sequence, primary, primary, primary)});
    }
    // Beats until the window closes; the correction and the beats it took.
    std::pair<std::optional<int64_t>, int> untilCorrection(int most) {
        // Polls after every beat, because a window closes on a poll and not by time alone. The
        // returned count therefore includes the beat on which the correction appeared.
        for (int beats = 1; beats <= most; ++beats) {
            beat();
            if (const std::optional<int64_t> correction = bench.link->followCorrection(pairRate)) {
                return {correction, beats};
            }
        }
        return {std::nullopt, most};
    }
    // Moves the standby and shrinks the offset by the same amount, so the primary's own position
    // stays where it was.
    void apply(int64_t frames) {
        bench.ownPosition += frames;
        offset -= frames;
    }
};

TEST(PositionFollowingTest, ASmallSteadyOffsetIsCorrectedAfterOneSecond) {
    SteadyPrimary steady(100);
    const auto [correction, beats] = steady.untilCorrection(200);
    ASSERT_EQ(correction, 100);
    // The window opens with the first beat; it closes at the first call a
    // full second later.
    EXPECT_EQ(beats, 68);
    EXPECT_EQ(steady.bench.link->following().followSteps(), 1);
    EXPECT_EQ(steady.bench.link->following().followTotal(), 100);
    EXPECT_EQ(steady.bench.link->following().relocks(), 0);
    EXPECT_EQ(steady.bench.link->following().lastFollowResidual(), 100);
    EXPECT_EQ(steady.bench.link->following().followCount(), 0) << "the window is closed";
    EXPECT_EQ(steady.bench.link->following().primaryInterfaceLowest(), 0);
    EXPECT_EQ(steady.bench.link->following().primaryInterfaceHighest(), 0);

    steady.apply(100);
    // Eighty beats last 1.2 s, longer than a window, so each pass gives one the chance to close.
    // The zero residual checked below shows that a window was evaluated and found nothing to
    // correct.
    for (int window = 0; window < 3; ++window) {
        const auto [later, laterBeats] = steady.untilCorrection(80);
        EXPECT_EQ(later, std::nullopt) << "once on the primary's position nothing is left to correct";
    }
    EXPECT_EQ(steady.bench.link->following().followSteps(), 1);
    EXPECT_EQ(steady.bench.link->following().lastFollowResidual(), 0);
}

TEST(PositionFollowingTest, ALargeOffsetIsARelockAfterAQuarterSecondWithItsNotice) {
    SteadyPrimary steady(5000);
    const auto [correction, beats] = steady.untilCorrection(200);
    ASSERT_EQ(correction, 5000);
    // Beat 17 comes at 240 ms and beat 18 at 255 ms.
    EXPECT_EQ(beats, 18);  // 0.25 s after the first beat
    EXPECT_EQ(steady.bench.link->following().relocks(), 1);
    EXPECT_EQ(steady.bench.link->following().lastRelock(), 5000);
    ASSERT_EQ(steady.bench.link->following().relockLog().size(), 1u);
    // The time is in seconds from the beginning: 10 s plus 18 beats of 15 ms, so 10.27. The last
    // field, 18, matches the number of beats in the window.
    const PairFollowing::Relock& relock = steady.bench.link->following().relockLog()[0];
    EXPECT_EQ(relock, (PairFollowing::Relock{double(steady.bench.ownPosition - pairBegin) / pairRate, 5000, 0,
                                             5000.0, 5000.0, 0, 18}));
    // The running offset starts again from zero once the correction is handed out, although this
    // test never applies it.
    EXPECT_EQ(steady.bench.link->following().positionOffset(), 0.0);
}

TEST(PositionFollowingTest, TheStandbyStepAppliesTheCorrectionAndGivesTheClockNotice) {
    struct Case {
        // Positive when the primary is ahead. 3000 frames are 62.5 ms and show as 62; 5000 are
        // about 104 ms. 100 frames are corrected without a notice, as that is an ordinary follow
        // step and not a relock.
        int64_t offset;
        bool notice;
        const char* en;
        const char* zh;
    };
    const Case cases[] = {
        {3000, true,
         "The two clocks were about 62 ms apart (primary ahead). The standby now sits on the primary's position.",
         "兩台的時鐘差約62毫秒（主機在前），備機已對到主機的播放位置。"},
        {-5000, true,
         "The two clocks were about 104 ms apart (primary behind). The standby now sits on the primary's position.",
         "兩台的時鐘差約104毫秒（主機在後），備機已對到主機的播放位置。"},
        {100, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        LanguageScope english("en");
        SteadyPrimary steady(c.offset);
        std::optional<std::string> notice;
        // Stops at the first follow, so notice keeps the value returned by the very call that
        // applied the correction. A hundred beats, 1.5 s, leave room for the slower one-second
        // window.
        for (int beat = 0; beat < 100 && steady.playback.follows.empty(); ++beat) {
            steady.beat();
            notice = followPrimary(*steady.bench.link, steady.playback, pairRate);
        }
        EXPECT_EQ(steady.playback.follows, std::vector<int64_t>{c.offset});
        EXPECT_EQ(notice.has_value(), c.notice);
        if (c.notice) {
            EXPECT_EQ(*notice, c.en);
            // The inner scope switches the language for the direct call, which has to describe the
            // same offset with the same sign.
            LanguageScope chinese("zh");
            EXPECT_EQ(relockNotice(c.offset, pairRate), c.zh);
        }
    }
}

TEST(PositionFollowingTest, SevenSamplesNeverMakeACorrection) {
    SteadyPrimary steady(5000);
    for (int beat = 0; beat < 7; ++beat) {
        steady.beat();
        // The extra second takes the elapsed time well past either window length, so from the
        // second round on the sample count alone holds the correction back. The eighth sample
        // releases it.
        steady.bench.clock.advance(1.0);
        EXPECT_EQ(steady.bench.link->followCorrection(pairRate), std::nullopt);
    }
    steady.beat();
    EXPECT_EQ(steady.bench.link->followCorrection(pairRate), 5000);
}

TEST(PositionFollowingTest, TheRelockLogKeepsTheNewestSixtyFour) {
    SteadyPrimary steady(5000);
    for (int relock = 0; relock < 65; ++relock) {
        // Forty beats are ample for an 18-beat window, and each correction restarts the window
        // with the next beat.
        ASSERT_EQ(steady.untilCorrection(40).first, 5000) << relock;  // never applied: the same offset each window
    }
    EXPECT_EQ(steady.bench.link->following().relocks(), 65);
    const std::vector<PairFollowing::Relock>& log = steady.bench.link->following().relockLog();
    ASSERT_EQ(log.size(), 64u);
    // Every window spans 18 beats of 720 frames.
    const double firstAt = double(10 * pairRate + 18 * 720) / pairRate;
    EXPECT_DOUBLE_EQ(log.front().at, firstAt + 18 * 720.0 / pairRate) << "the first relock was dropped";
    EXPECT_DOUBLE_EQ(log.back().at, firstAt + 64 * 18 * 720.0 / pairRate);
}

TEST(PositionFollowingTest, MoreThanTenSecondsApartStopsFollowingAndTakeover) {
    LanguageScope english("en");
    SteadyPrimary steady(0);
    for (int beat = 0; beat < 5; ++beat) steady.beat();
    // Builds a streak first, so that the reset further down is a real change and not the starting
    // value.
    ASSERT_EQ(steady.bench.link->takeover().alignedPulseStreak(), 5);
    const int64_t validBefore = steady.bench.link->statistics().validPackets();

    // At 48,000 frames a second this is half a second over the limit. The heartbeat is still
    // counted as verified but not as valid, and it clears both the streak and the samples
    // collected so far.
    steady.offset = 504000;  // 10.5 s
    steady.beat();
    EXPECT_EQ(steady.bench.link->tooFarApart(), 504000);
    EXPECT_EQ(steady.bench.link->takeover().alignedPulseStreak(), 0);
    EXPECT_EQ(steady.bench.link->following().followCount(), 0);
    EXPECT_EQ(steady.bench.link->following().followBest(), std::nullopt);
    EXPECT_EQ(steady.bench.link->statistics().validPackets(), validBefore);
    EXPECT_EQ(steady.bench.link->statistics().verifiedPackets(), 6) << "still a verified heartbeat";
    EXPECT_EQ(tooFarApartNotice(*steady.bench.link->tooFarApart(), pairRate),
              "The primary is 10 s away. The standby cannot take over. Check the clocks on both machines.");
    {
        LanguageScope chinese("zh");
        // A negative distance gives the same wording without a sign, and 10.5 s is shown as 10.
        EXPECT_EQ(tooFarApartNotice(-504000, pairRate),
                  "主機的播放位置和本機差10秒，超過10秒，備機不接手。請檢查兩台的日期時間。");
    }
    // A second passes without a heartbeat, and the standby must still decline to take over.
    steady.bench.clock.advance(1.0);
    EXPECT_FALSE(steady.bench.link->shouldTakeOver());

    // The limit itself is inclusive, and one heartbeat within it lifts the state again.
    steady.offset = 480000;  // exactly ten seconds is still within
    steady.beat();
    EXPECT_EQ(steady.bench.link->tooFarApart(), std::nullopt);
}

TEST(PositionFollowingTest, CountInHeartbeatsAlignByRevision) {
    struct Case {
        const char* name;
        std::optional<int64_t> revision;
        std::optional<int64_t> content;
        std::optional<int64_t> host;
        int64_t streak;
    };
    const Case cases[] = {
        {"current primary without a position", PairLink::revision, std::nullopt, std::nullopt, 4},
        {"current primary, host still before the downbeat", PairLink::revision, pairBegin - 30000, pairBegin - 30000, 4},
        {"0.2.2, host past the downbeat", 3, pairBegin + 10, pairBegin + 10, 0},
        {"0.2.1", 2, std::nullopt, std::nullopt, 0},
        {"old version", std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyBench bench;
        bench.ownPosition = pairBegin - 30000;  // far from begin, still in count-in
        for (uint64_t sequence = 1; sequence <= 4; ++sequence) {
            bench.clock.advance(0.015);
            bench.deliver({heartbeatPulse(sequence, pairBegin, c.content, c.host, c.revision)});
        }
        EXPECT_EQ(bench.link->takeover().alignedPulseStreak(), c.streak);
        EXPECT_EQ(bench.link->following().positionOffset(), std::nullopt)
            << "count-in heartbeats never move the offset";
    }
}

TEST(PositionFollowingTest, ALateHeartbeatKeepsTheStreakWithoutMovingTheOffset) {
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    const int64_t at = bench.ownPosition;
    // The first sample sets the offset outright. The second lies 64 frames from it and moves it by
    // 64 / 64 = 1, to 65.
    bench.deliver({heartbeatPulse(1, at + 64, at + 64, at + 64)});
    ASSERT_EQ(bench.link->following().positionOffset(), 64.0);
    bench.deliver({heartbeatPulse(2, at + 128, at + 128, at + 128)});
    EXPECT_EQ(bench.link->following().positionOffset(), 65.0) << "1/64 of the deviation";

    // 9600 frames behind still counts as aligned, so the streak grows to 3, but a delayed packet
    // says nothing about the true offset and must not pull the average.
    bench.deliver({heartbeatPulse(3, at - 9600, at - 9600, at - 9600)});  // 0.2 s late
    EXPECT_EQ(bench.link->takeover().alignedPulseStreak(), 3);
    EXPECT_EQ(bench.link->following().positionOffset(), 65.0);

    // Half a second is 24,000 frames, so 24,100 falls just outside: the streak resets and the
    // packet is not counted as valid. The minimum skew remains 64 from the first heartbeat,
    // unaffected by the late ones.
    bench.deliver({heartbeatPulse(4, at - 24100, at - 24100, at - 24100)});  // beyond half a second late
    EXPECT_EQ(bench.link->takeover().alignedPulseStreak(), 0);
    EXPECT_EQ(bench.link->statistics().validPackets(), 3);
    EXPECT_EQ(bench.link->statistics().minimumObservedSkew(), 64);
}

TEST(PositionFollowingTest, NothingIsFollowedAfterATakeoverOrOnThePrimary) {
    SteadyPrimary steady(5000);
    // Seventeen beats stop one short of the relock seen earlier at beat 18. The next beat would
    // have closed the window if the takeover had not come first.
    for (int beat = 0; beat < 17; ++beat) steady.beat();
    steady.bench.link->recordTakeover(steady.bench.ownPosition);
    steady.beat();
    EXPECT_EQ(steady.bench.link->followCorrection(pairRate), std::nullopt);
    EXPECT_EQ(steady.bench.link->following().followCount(), 17) << "sampling stops with the takeover";

    // The primary is the one being followed, so asking its link for a correction gives nothing.
    PrimaryBench primary;
    EXPECT_EQ(primary.link->followCorrection(pairRate), std::nullopt);
}

} // namespace
} // namespace lumetra

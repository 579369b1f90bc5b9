// What a standby and a primary do with traffic that does not come from
// their own partner in this run: floods of junk, replays from another port,
// pulses of an earlier run or an older version, authentic pulses with
// extreme frames, stamps that cannot be believed, and a link on which
// nothing verifies.
#include "pair/pair_frame_math.h"
#include "pair/pair_notices.h"
#include "pair/pair_traffic_watch.h"
#include "pair_link_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include <sys/socket.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// One hundred seconds of show at pairRate frames a second. playingReport in the fixture gives its
// total the same length.
constexpr int64_t showEnd = pairBegin + 100 * pairRate;
// The two limits serve both as frames put into pulses and as the results expected where arithmetic
// saturates.
constexpr int64_t largest = std::numeric_limits<int64_t>::max();
constexpr int64_t smallest = std::numeric_limits<int64_t>::min();

// A standby that has taken three aligned heartbeats from the script
// primary, one second into the show.
struct PairedStandby {
    StandbyBench bench;
    uint64_t sequence = 0;

    // Uses up sequences 1 to 3, so a heartbeat that a test builds by hand carries on at 4. The
    // position is set before the first beat because each beat copies it.
    PairedStandby() {
        bench.link->setShowLength(showEnd);
        bench.ownPosition = pairBegin + pairRate;
        for (int i = 0; i < 3; ++i) beat();
    }
    int64_t at() const { return bench.ownPosition; }
    // Moves time by 15 ms before each heartbeat, so no two arrive at the same moment. The position
    // itself stays where it is, and frame, content and host all equal it, so the primary shows no
    // distance from the standby.
    void beat() {
        bench.clock.advance(0.015);
        bench.deliver({heartbeatPulse(++sequence, at(), at(), at())});
    }
    // Gives the sealed bytes instead of sending them, so that a socket other than the primary's
    // can send an authentic pulse.
    [[nodiscard]] std::string sealed(const PairPulse& pulse) const {
        return *sealPairPulse(pulse, keyBytes(pairKeyText));
    }
};

TEST(PairFloodTest, OneDrainReadsPastAnyNumberOfJunkDatagramsToTheHeartbeat) {
    PairedStandby paired;
    ScriptSocket attacker;
    const sockaddr_in target = loopbackAddress(paired.bench.port);
    // Thirty-two zero bytes and a little JSON, 42 bytes in all, next to the one-byte scraps. Both
    // kinds must end up in the same junk count. The zeros need the length constructor, as a plain
    // literal would end at the first of them.
    const std::string plausible = std::string(32, '\0') + "{\"junk\":1}";
    for (int i = 0; i < 100; ++i) {
        attacker.sendBytes("x", target);
        attacker.sendBytes(plausible, target);
    }
    paired.bench.clock.advance(0.015);
    // Sent last, so it queues behind all 200 junk datagrams. A drain that stopped after a fixed
    // smaller number would leave it unread.
    paired.bench.primary.sendPulse(heartbeatPulse(4, paired.at(), paired.at(), paired.at()), target);
    ASSERT_TRUE(waitReadable(paired.bench.link->transport().socketFD()));
    paired.bench.receive();

    // Three heartbeats from the fixture, two junk datagrams in each of 100 rounds, and the
    // heartbeat behind them: 204.
    EXPECT_EQ(paired.bench.link->statistics().receivedPackets(), 3 + 200 + 1);
    EXPECT_EQ(paired.bench.link->transport().sequence(), 4u)
        << "the heartbeat behind the junk was taken in the same pass";
    EXPECT_EQ(paired.bench.link->statistics().verifiedPackets(), 4);
    EXPECT_EQ(paired.bench.link->traffic().junk(), 200) << "from another address: no MAC computed";
    EXPECT_EQ(paired.bench.link->traffic().unverified(), 0);
    // Only 0.1 s without a heartbeat is too short for a takeover.
    // HeartbeatsOfAnotherRunOrWithoutOneAreNotFollowed sees one due at 0.15 s, so the limit lies
    // between the two.
    paired.bench.clock.advance(0.1);
    EXPECT_FALSE(paired.bench.link->shouldTakeOver()) << "the last heartbeat came 0.1 s ago";
}

TEST(PairFloodTest, KernelDropsAreCountedAndMakeAFlood) {
    PairedStandby paired;
    // A receive buffer too small for what comes, so that the kernel drops.
    const int small = 4096;
    // Shrunk only now, after the fixture's three heartbeats have come through the buffer at its
    // normal size.
    ASSERT_EQ(::setsockopt(paired.bench.link->transport().socketFD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ScriptSocket attacker;
    // The payloads add up to just 400 bytes, but the kernel also charges its own overhead for each
    // datagram against the buffer, so it overflows long before the last one.
    for (int i = 0; i < 400; ++i) attacker.sendBytes("x", loopbackAddress(paired.bench.port));
    ASSERT_TRUE(waitReadable(paired.bench.link->transport().socketFD()));
    // The drops have already happened here, but the link learns of them only by reading, so the
    // flood is not known before receive().
    EXPECT_FALSE(paired.bench.link->traffic().flooded());
    // Emptying the queue makes room for one more datagram, which then is queued and not dropped
    // itself.
    paired.bench.receive();
    // The kernel tells its count with the next datagram it queues.
    attacker.sendBytes("x", loopbackAddress(paired.bench.port));
    ASSERT_TRUE(waitReadable(paired.bench.link->transport().socketFD()));
    paired.bench.receive();

    // Leaves out the three heartbeats of the fixture, so that what remains can be set against the
    // 401 datagrams this test sends: 400 in the burst and one after it.
    const int64_t read = paired.bench.link->statistics().receivedPackets() - 3;
    // Proves that the kernel really dropped something. Without it the next check could pass with
    // 401 read and no drops at all.
    EXPECT_LT(read, 401);
    EXPECT_EQ(paired.bench.link->traffic().kernelDrops(), 401 - read) << "every datagram is read or counted";
    EXPECT_TRUE(paired.bench.link->traffic().flooded());
}

TEST(PairFloodTest, TheWatchCallsAFloodFromJunkDropsOrCutDrainsAndLetsItGoAfterAQuietSecond) {
    // Each case sets off at most one of the three causes, so a failure names the cause that was
    // misjudged.
    struct Case {
        const char* name;
        int junk;
        uint32_t drops;
        bool cut;
        bool flooded;
    };
    // The 999 and 1000 rows hold the junk threshold from both sides. For kernel drops and cut
    // drains a single one is enough.
    const Case cases[] = {
        {"quiet", 0, 0, false, false},
        {"some junk", 999, 0, false, false},
        {"junk at a flood's rate", 1000, 0, false, true},
        {"one kernel drop", 0, 1, false, true},
        {"a drain cut short", 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairTrafficWatch watch;
        // The watch is told the time and reads no clock. The drains end at 100, 100.5, 101 and
        // 102: a flood shows at 100.5, still holds at 101 and is gone at 102.
        double now = 100;
        watch.endDrain(now);
        for (int i = 0; i < c.junk; ++i) watch.noteJunk(now + 0.5);
        // Takes the kernel's running total and not an increase, as the wrap check below shows. A
        // zero therefore means that the counter has not moved.
        watch.noteKernelDrops(c.drops);
        if (c.cut) watch.noteDrainCut();
        watch.endDrain(now + 0.5);
        EXPECT_EQ(watch.flooded(), c.flooded) << "called within the window";
        now += 1.0;
        watch.endDrain(now);
        EXPECT_EQ(watch.flooded(), c.flooded) << "still in the next window";
        now += 1.0;
        watch.endDrain(now);
        EXPECT_FALSE(watch.flooded()) << "a quiet second ends it";
    }

    // The counter first reads 4294967294 and then 2, which is four steps on: 4294967295, 0, 1, 2.
    // The total must come to 4294967298. Taking the smaller second reading as a plain difference
    // would make the count go backwards.
    PairTrafficWatch wrapped;
    wrapped.noteKernelDrops(std::numeric_limits<uint32_t>::max() - 1);
    wrapped.noteKernelDrops(2);
    EXPECT_EQ(wrapped.kernelDrops(), (int64_t(1) << 32) + 2) << "the kernel's 32-bit counter wraps";
}

TEST(PairFloodTest, TheFloodNoticeSaysWhatToCheckInBothLanguages) {
    {
        // The inner block ends the English scope before the Chinese one starts, so the two
        // settings never overlap.
        LanguageScope english("en");
        EXPECT_EQ(pairLinkFloodedNotice(),
                  "The pair link is flooded with datagrams that are not the primary's. This machine takes only the "
                  "primary's heartbeats, but some may be lost. Check the show network for a faulty or unknown "
                  "device, and give the pair link a network of its own.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(pairLinkFloodedNotice(),
              "雙機連線的埠正被大量不明封包灌入，本機只接受主機的心跳，但心跳可能因此遺失。請檢查演出網路上是否有故障或不明的設備，"
              "並讓雙機連線走獨立的網路。");
}

TEST(PairReplayTest, AHeartbeatReplayedFromAnotherPortNeverDivertsTheReplies) {
    struct Case {
        const char* name;
        // The standby has taken sequence 3, so 2, 3 and 40 lie behind, at and ahead of it. The one
        // ahead matters most, because its number alone would pass for new.
        uint64_t sequence;  // of the replayed heartbeat
    };
    const Case cases[] = {{"an old heartbeat", 2}, {"the latest heartbeat", 3}, {"a heartbeat from ahead", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedStandby paired;
        // Clears the replies to the fixture's three heartbeats, so that the single reply counted
        // below can only come from the pass that read the replay.
        ASSERT_TRUE(waitReadable(paired.bench.primary.fd()));
        (void)paired.bench.primary.drain();
        ScriptSocket attacker;
        paired.bench.clock.advance(0.05);
        // The bytes are sealed with the right key and carry this run and ordinary frames. Only the
        // sender's port tells them from the primary's own.
        attacker.sendBytes(paired.sealed(heartbeatPulse(c.sequence, paired.at(), paired.at(), paired.at())),
                           loopbackAddress(paired.bench.port));
        ASSERT_TRUE(waitReadable(paired.bench.link->transport().socketFD()));
        paired.bench.receive();

        EXPECT_EQ(paired.bench.link->transport().sequence(), 3u);
        EXPECT_EQ(paired.bench.link->transport().peer()->sin_port, paired.bench.primary.address().sin_port);
        ASSERT_TRUE(waitReadable(paired.bench.primary.fd())) << "the reply still goes to the primary";
        // One reply goes out although this pass took no new heartbeat, so replying depends on the
        // known peer and not on what was just read.
        EXPECT_EQ(paired.bench.primary.drainPulses().size(), 1u);
        EXPECT_TRUE(attacker.drain().empty()) << "and never to where the replay came from";
    }
}

TEST(PairRunTest, PulsesOfAnotherRunOrAnOlderVersionNeverStopOrFeedTheStandby) {
    const std::string earlierRun = "ffffffffffffffffffffffffffffffff";
    struct Case {
        const char* name;
        bool pairedFirst;  // three heartbeats of this run came before
        // Without a value the stop pulse is sent with no run at all, which is how a pulse of an
        // older version looks here.
        std::optional<std::string> run;
        bool stops;
        // The expected 6 is the revision that stopPulse() writes. The pulse counts as an older
        // peer's because its run is missing, not because its number is low.
        std::optional<int64_t> olderPeer;
    };
    const Case cases[] = {
        {"an earlier run's stop pulse during the show", true, earlierRun, false, std::nullopt},
        {"an earlier run's stop pulse during count-in", false, earlierRun, false, std::nullopt},
        {"this run's stop pulse before any heartbeat", false, pairRun, false, std::nullopt},
        {"a stop pulse without a run identity", true, std::nullopt, false, 6},
        {"this run's stop pulse", true, pairRun, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyBench bench;
        bench.link->setShowLength(showEnd);
        bench.ownPosition = pairBegin + pairRate;
        const int64_t at = bench.ownPosition;
        uint64_t sequence = 0;
        if (c.pairedFirst) {
            for (int i = 0; i < 3; ++i) {
                bench.clock.advance(0.015);
                bench.deliver({heartbeatPulse(++sequence, at, at, at)});
            }
        }
        // A jump of 100 keeps the stop pulse ahead of all heartbeats sent, so it cannot be turned
        // down for being old. After pairing it carries 103, and the standby's sequence moves there
        // only if the stop is taken; otherwise it stays at 3, or at 0 without pairing.
        PairPulse stop = stopPulse(sequence + 100, at);
        stop.run = c.run;
        bench.deliver({stop});
        EXPECT_EQ(bench.link->primaryStopped(), c.stops);
        EXPECT_EQ(bench.link->olderPeerRevision(), c.olderPeer);
        EXPECT_EQ(bench.link->transport().sequence(), c.stops ? sequence + 100 : sequence);
        // The standby learns its run from a heartbeat. That is why even a stop pulse with the
        // right run does nothing before the first one.
        if (!c.pairedFirst) {
            EXPECT_TRUE(bench.link->transport().run().empty()) << "a stop pulse names no run";
        }
    }
}

TEST(PairRunTest, HeartbeatsOfAnotherRunOrWithoutOneAreNotFollowed) {
    PairedStandby paired;
    ASSERT_EQ(paired.bench.link->transport().run(), pairRun);
    // Sequence and frames both lie ahead of what the standby has, so the foreign run is the only
    // ground for leaving this pulse aside.
    PairPulse earlier = heartbeatPulse(50, paired.at() + 4000, paired.at() + 4000, paired.at() + 4000);
    earlier.run = "00000000000000000000000000000001";
    PairPulse older = heartbeatPulse(51, paired.at() + 4000, paired.at() + 4000, paired.at() + 4000, 5);
    older.run.reset();
    paired.bench.clock.advance(0.1);
    paired.bench.deliver({earlier, older});
    EXPECT_EQ(paired.bench.link->transport().sequence(), 3u);
    EXPECT_EQ(paired.bench.link->statistics().verifiedPackets(), 3);
    // Two pulses arrived but only one counts as unverified. The one without a run is reported
    // through olderPeerRevision() with its revision 5.
    EXPECT_EQ(paired.bench.link->traffic().unverified(), 1) << "another run's pulse does not verify";
    EXPECT_EQ(paired.bench.link->olderPeerRevision(), 5);
    // Together with the 0.1 s before the delivery this makes 0.15 s since the last heartbeat
    // taken. Had either pulse counted as a sign of life, only 0.05 s would have passed.
    paired.bench.clock.advance(0.05);
    EXPECT_TRUE(paired.bench.link->shouldTakeOver()) << "neither kept the primary alive";

    StandbyBench fresh;
    // The oldest form of pulse, with neither run nor revision. It must be reported as revision 1,
    // and its sender must not become the peer.
    PairPulse oldPrimary = heartbeatPulse(1, pairBegin, std::nullopt, std::nullopt, std::nullopt);
    oldPrimary.run.reset();
    fresh.deliver({oldPrimary});
    EXPECT_EQ(fresh.link->primaryRevision(), std::nullopt);
    EXPECT_EQ(fresh.link->olderPeerRevision(), 1);
    EXPECT_FALSE(fresh.link->transport().peer().has_value());
    {
        LanguageScope english("en");
        EXPECT_EQ(olderPrimaryNotice(),
                  "The primary runs an older version whose pulses carry no run identity: the standby ignores them "
                  "and will not take over. Use the same version on both.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(olderPrimaryNotice(), "主機是舊版，心跳不帶場次識別碼：備機不採用它，也不會接手。兩台請用同一版。");
}

TEST(PairRunTest, EveryPulseCarriesTheRunAndTheStandbyAnswersWithIt) {
    PrimaryBench primary;
    ASSERT_EQ(primary.link->transport().run().size(), 32u);
    PrimaryBench another;
    // Two links built with the same key, package and start must still differ in their run, or
    // pulses of an earlier start of the same show could not be told apart.
    EXPECT_NE(primary.link->transport().run(), another.link->transport().run()) << "a fresh identity for every run";

    primary.link->send(playingReport(pairBegin + 1000, primary.clock.hostTime()));
    primary.link->sendStop(pairBegin + 1000);
    ASSERT_TRUE(waitReadable(primary.standby.fd()));
    // Reads the raw datagrams because PrimaryBench::sent() overwrites the run in what it returns,
    // and the run is what this test is about.
    const std::vector<std::string> sent = primary.standby.drain();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& datagram : sent) {
        const std::optional<PairPulse> pulse = verifyPairDatagram(
            reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), keyBytes(pairKeyText),
            {pairPackage, pairEpoch, pairBegin, primary.link->transport().run()});
        ASSERT_TRUE(pulse.has_value());
        EXPECT_EQ(pulse->run, primary.link->transport().run());
        // The number is written out here, while the fixture takes PairLink::revision. Raising the
        // revision means changing this line and the two tables that expect an older peer of 6.
        EXPECT_EQ(pulse->revision, 6);
    }

    // The other direction: this standby was given no run and knows it only from the heartbeats, so
    // its replies must repeat the run it heard.
    PairedStandby paired;
    ASSERT_TRUE(waitReadable(paired.bench.primary.fd()));
    const std::vector<PairPulse> replies = paired.bench.primary.drainPulses();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().run, pairRun);
}

TEST(PairRunTest, ThePrimaryTakesOnlyRepliesOfItsRunFromThePairAddress) {
    struct Case {
        const char* name;
        // Holds three meanings: no value stands for the run of the primary under test, an empty
        // string for a reply without any run, and other text for that very run. The run is new for
        // each primary, so the table cannot spell it out.
        std::optional<std::string> run;  // none: the primary's own
        bool fromElsewhere;
        bool taken;
        std::optional<int64_t> olderPeer;
    };
    const Case cases[] = {
        {"this run's reply", std::nullopt, false, true, std::nullopt},
        {"an earlier run's reply", "0123456789abcdef0123456789abcde0", false, false, std::nullopt},
        {"a reply without a run identity", "", false, false, 6},
        {"this run's reply from another port", std::nullopt, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryBench bench;
        // The primary has to speak first, since sent() takes the address for the reply from the
        // datagram it reads.
        bench.link->send(playingReport(pairBegin + 1000, bench.clock.hostTime()));
        ASSERT_TRUE(waitReadable(bench.standby.fd()));
        (void)bench.sent();
        // The state "took-over" is what standbyTookOver() reports once the reply is taken, so that
        // flag shows whether it was.
        PairPulse reply = replyPulse(1, "took-over", pairBegin + 900);
        reply.run = c.run ? (c.run->empty() ? std::nullopt : c.run) : std::optional(bench.link->transport().run());
        ScriptSocket elsewhere;
        (c.fromElsewhere ? elsewhere : bench.standby).sendPulse(reply, *bench.primaryAddress);
        ASSERT_TRUE(waitReadable(bench.link->transport().socketFD()));
        bench.link->pollStandby();
        EXPECT_EQ(bench.link->standbyTookOver(), c.taken);
        EXPECT_EQ(bench.link->olderPeerRevision(), c.olderPeer);
    }
}

TEST(PairExtremeValueTest, AuthenticPulsesWithFramesOutsideTheShowAreRefused) {
    struct Case {
        const char* name;
        int64_t frame;
        std::optional<int64_t> content;
        std::optional<int64_t> host;
        bool refused;
    };
    const int64_t at = pairBegin + pairRate;
    // The limits in frames. A pulse's frame may lie a minute before the start, its host position a
    // day before it, as while waiting for the show, and the host position up to a minute past the
    // end.
    const int64_t minute = 60 * pairRate;
    const int64_t day = 24 * 60 * minute;
    // Where a limit is tested from both sides the rows differ by one frame: showEnd + minute is
    // taken and showEnd + minute + 1 is refused.
    const Case cases[] = {
        {"frame at the largest value", largest, at, at, true},
        {"frame at the smallest value", smallest, at, at, true},
        {"content at the largest value", at, largest, at, true},
        {"content at the smallest value", at, smallest, at, true},
        {"host at the largest value", at, at, largest, true},
        {"host at the smallest value", at, at, smallest, true},
        {"host a minute and a frame past the end", at, at, showEnd + minute + 1, true},
        {"frame a minute and a frame before the start", pairBegin - minute - 1, std::nullopt, std::nullopt, true},
        {"host a day and a frame before the start", pairBegin, at, pairBegin - day - 1, true},
        {"host a day before the start, waiting", pairBegin, pairBegin - day, pairBegin - day, false},
        {"host a minute past the end", at, at, showEnd + minute, false},
        {"an ordinary heartbeat", at, at, at, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedStandby paired;
        // Kept from before the delivery, so that a refused pulse can be shown to have left the
        // following state as it was.
        const std::optional<double> offset = paired.bench.link->following().positionOffset();
        const std::optional<int64_t> best = paired.bench.link->following().followBestHost();
        paired.bench.clock.advance(0.015);
        paired.bench.deliver({heartbeatPulse(4, c.frame, c.content, c.host)});
        EXPECT_EQ(paired.bench.link->statistics().refusedPulses(), c.refused ? 1 : 0);
        EXPECT_EQ(paired.bench.link->transport().sequence(), c.refused ? 3u : 4u);
        if (c.refused) {
            EXPECT_EQ(paired.bench.link->following().positionOffset(), offset);
            EXPECT_EQ(paired.bench.link->following().followBestHost(), best);
            // A refused pulse is authentic but is not added to the verified packets; it appears in
            // refusedPulses() alone.
            EXPECT_EQ(paired.bench.link->statistics().verifiedPackets(), 3);
        }
        // Whatever was taken, following stays within the arithmetic.
        for (int i = 0; i < 10; ++i) {
            // The fixture's own counter does not know of the 4 sent by hand, so the first beat is
            // 4 again. After a refusal that number is still new; after a pulse that was taken it
            // is a repeat, and the beats from 5 on move the link forward.
            paired.beat();
        }
        paired.bench.clock.advance(1.0);
        const std::optional<int64_t> correction = paired.bench.link->followCorrection(pairRate);
        // Having no correction is fine. If there is one, it must stay within ten seconds of
        // frames. The saturating magnitude is used because the plain absolute value of the
        // smallest integer overflows.
        if (correction) {
            EXPECT_LE(saturatingMagnitude(*correction), 10 * pairRate);
        }
    }
}

TEST(PairExtremeValueTest, WithoutAShowLengthTheLimitsStillHoldAndTheArithmeticSaturates) {
    // A standby that has not been told the show's length: the start plus a
    // day stands in for the end.
    StandbyBench bench;
    bench.ownPosition = smallest + 5;  // a run position at the limit itself
    // Twelve pulses whose host position is the largest value. All must be refused although no show
    // length was set to measure them against.
    for (uint64_t sequence = 1; sequence <= 12; ++sequence) {
        bench.clock.advance(0.03);
        bench.deliver({heartbeatPulse(sequence, pairBegin + 1, pairBegin + 1, largest)});
    }
    EXPECT_EQ(bench.link->statistics().refusedPulses(), 12);
    // The first pulse this standby takes. The distance from its own position near the smallest
    // value does not fit in 64 bits, so the checks below expect the largest value.
    bench.deliver({heartbeatPulse(13, pairBegin + 1, pairBegin + 1, pairBegin + 1)});
    EXPECT_EQ(bench.link->tooFarApart(), largest) << "the distance saturates instead of wrapping";
    EXPECT_EQ(bench.link->statistics().minimumObservedSkew(), largest);
    EXPECT_EQ(bench.link->followCorrection(pairRate), std::nullopt);
    {
        LanguageScope english("en");
        // The smallest value has no positive counterpart, so its size is taken as the largest
        // value before it is divided by the rate.
        EXPECT_EQ(tooFarApartNotice(smallest, pairRate),
                  "The primary is " + std::to_string(largest / pairRate) + " s away. The standby cannot take over. "
                  "Check the clocks on both machines.");
        // The same quotient as for the seconds above, now in milliseconds: the frame count times
        // 1000 has already saturated when it is divided by the rate.
        EXPECT_EQ(relockNotice(smallest, pairRate),
                  "The two clocks were about " + std::to_string(largest / pairRate) +
                      " ms apart (primary behind). The standby now sits on the primary's position.");
    }
}

TEST(PairExtremeValueTest, FrameArithmeticSaturatesAtBothLimits) {
    struct Case {
        const char* name;
        int64_t result;
        int64_t expected;
    };
    // Products go past the limits at 1.5 times the largest value. Smallest times -1 is just one
    // above the largest. Rounding takes -2.5 to -3 and not to the even -2, and NaN becomes 0
    // because it has no nearer limit.
    const Case cases[] = {
        {"sum past the top", saturatingSum(largest, 1), largest},
        {"sum past the bottom", saturatingSum(smallest, -1), smallest},
        {"ordinary sum", saturatingSum(-3, 5), 2},
        {"difference past the top", saturatingDifference(largest, -1), largest},
        {"difference past the bottom", saturatingDifference(smallest, 1), smallest},
        {"difference of the limits", saturatingDifference(largest, smallest), largest},
        {"ordinary difference", saturatingDifference(3, 5), -2},
        {"product past the top", saturatingProduct(largest / 2, 3), largest},
        {"product past the bottom", saturatingProduct(largest / 2, -3), smallest},
        {"product of two negatives", saturatingProduct(smallest, -1), largest},
        {"ordinary product", saturatingProduct(48000, 10), 480000},
        {"magnitude of the smallest", saturatingMagnitude(smallest), largest},
        {"magnitude", saturatingMagnitude(-7), 7},
        {"rounding past the top", roundedFrames(1e300), largest},
        {"rounding past the bottom", roundedFrames(-1e300), smallest},
        {"rounding infinity", roundedFrames(-std::numeric_limits<double>::infinity()), smallest},
        {"rounding NaN", roundedFrames(std::numeric_limits<double>::quiet_NaN()), 0},
        {"rounding a half away from zero", roundedFrames(-2.5), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(PairStampTest, AWindowHoldingAStampTooOldToBelieveNeverMovesPlayback) {
    struct Case {
        const char* name;
        // Waited out with a real sleep, because moving the manual clock does not age the arrival
        // stamps of datagrams already queued.
        int waitMilliseconds;  // between the heartbeats' arrival and the drain that reads them
        // Also tells the two cases apart further down: a value means that the stamps are believed,
        // none that all eight are stale.
        std::optional<int64_t> correction;
    };
    const Case cases[] = {{"fresh stamps", 0, 5000}, {"stamps older than the limit", 400, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyBench bench;
        bench.link->setShowLength(showEnd);
        bench.ownPosition = pairBegin + 10 * pairRate;
        // The primary is 5000 frames ahead, so the expected correction is positive and exactly
        // that large.
        const int64_t primary = bench.ownPosition + 5000;
        for (uint64_t sequence = 1; sequence <= 8; ++sequence) {
            // Sent directly and not through deliver(), which would read at once. All eight must
            // wait in the socket so that they age together.
            bench.primary.sendPulse(heartbeatPulse(sequence, primary, primary, primary), loopbackAddress(bench.port));
        }
        ASSERT_TRUE(waitReadable(bench.link->transport().socketFD()));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMilliseconds));
        bench.receive();
        // Stale stamps do not make a heartbeat invalid. All eight still count as verified and are
        // only kept out of the position correction.
        EXPECT_EQ(bench.link->statistics().verifiedPackets(), 8);
        EXPECT_EQ(bench.link->transport().staleStamps(), c.correction ? 0 : 8);
        bench.clock.advance(0.3);
        EXPECT_EQ(bench.link->followCorrection(pairRate), c.correction);
        EXPECT_EQ(bench.link->following().relocks(), c.correction ? 1 : 0);
        EXPECT_EQ(bench.link->following().followCount(), 0) << "the window is closed either way";
    }
}

TEST(PairVerificationTest, TrafficThatNeverVerifiesForASecondIsCalledOut) {
    struct Case {
        const char* name;
        std::string keyText;
        std::string package;
        double epoch;
        // Junk is sent in place of pulses. It must not be called out, since the notice tells the
        // operator to check key, start time and package.
        bool junkOnly;
        bool calledOut;
    };
    const Case cases[] = {
        {"another key", otherKeyText, pairPackage, pairEpoch, false, true},
        {"another start time", pairKeyText, pairPackage, pairEpoch + 1, false, true},
        {"another package", pairKeyText, "show-0000", pairEpoch, false, true},
        {"junk only", pairKeyText, pairPackage, pairEpoch, true, false},
        {"the right key, show and start", pairKeyText, pairPackage, pairEpoch, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyBench bench;
        bench.link->setShowLength(showEnd);
        bench.ownPosition = pairBegin + pairRate;
        // Seventy rounds of 17.5 ms make 1.225 s. At round 50 the clock has moved 49 times, 0.8575
        // s after the first datagram, which is still under the second.
        for (uint64_t sequence = 1; sequence <= 70; ++sequence) {
            PairPulse pulse = heartbeatPulse(sequence, bench.ownPosition, bench.ownPosition, bench.ownPosition);
            pulse.package = c.package;
            pulse.startUTC = c.epoch;
            if (c.junkOnly) {
                bench.primary.sendBytes("x", loopbackAddress(bench.port));
            } else {
                // One wrong property at a time: the key is used for sealing, while package and
                // start time were changed inside a pulse that is sealed correctly.
                bench.primary.sendPulse(pulse, loopbackAddress(bench.port), c.keyText);
            }
            ASSERT_TRUE(waitReadable(bench.link->transport().socketFD()));
            bench.receive();
            if (sequence == 50) {
                EXPECT_FALSE(bench.link->trafficOnlyUnverified()) << "not yet a second";
            }
            bench.clock.advance(0.0175);
        }
        EXPECT_EQ(bench.link->trafficOnlyUnverified(), c.calledOut) << "after 1.2 s";
        // The last datagram came one step before the loop ended, so it is now 1.1175 s old and the
        // warning must go away by itself.
        bench.clock.advance(1.1);
        EXPECT_FALSE(bench.link->trafficOnlyUnverified()) << "nothing arrived for a second";
    }
    {
        LanguageScope english("en");
        EXPECT_EQ(unverifiedPairTrafficNotice(),
                  "Pair traffic arrives but does not verify: check the key, the start time and the package.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(unverifiedPairTrafficNotice(), "收到雙機封包，但無法驗證：請檢查兩台的金鑰、開演時間和節目包。");
}

} // namespace
} // namespace lumetra

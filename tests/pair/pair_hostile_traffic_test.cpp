// What a standby and a primary do with traffic that does not come from
// their own partner in this run: floods of junk, replays from another port,
// pulses of an earlier run or an older version, authentic pulses with
// extreme frames, stamps that cannot be believed, and a link on which
// nothing verifies.
#include "pair/pair_frame_math.h"
#include "pair/pair_notices.h"
#include "pair/pair_takeover_state.h"
#include "pair/pair_traffic_watch.h"
#include "pair_link_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include <sys/socket.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using State = PairLink::StandbyState;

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
    const std::string plausible = std::string(32, '\0') + "{\"junk\":1}";
    for (int i = 0; i < 100; ++i) {
        attacker.sendBytes("x", target);
        attacker.sendBytes(plausible, target);
    }
    paired.bench.clock.advance(0.015);
    PairPulse beat = heartbeatPulse(4, paired.at(), paired.at(), paired.at());
    beat.challenge = paired.bench.link->transport().challenge();
    paired.bench.primary.sendPulse(beat, target);
    ASSERT_TRUE(awaitDelivered(*paired.bench.link));
    paired.bench.receive();

    EXPECT_EQ(paired.bench.link->receivedPackets(), 3 + 200 + 1);
    EXPECT_EQ(paired.bench.link->transport().sequence(), 4u)
        << "the heartbeat behind the junk was taken in the same pass";
    EXPECT_EQ(paired.bench.link->statistics().verifiedPackets(), 4);
    EXPECT_EQ(paired.bench.link->traffic().junk(), 100) << "one byte: dropped on its size, no MAC computed";
    EXPECT_EQ(paired.bench.link->traffic().unverified(), 100) << "shaped like a pulse: the tag decides";
    paired.bench.clock.advance(0.1);
    EXPECT_FALSE(paired.bench.link->shouldTakeOver()) << "the last heartbeat came 0.1 s ago";
}

TEST(PairFloodTest, EveryDatagramIsReadOrCountedAsDroppedAndAFloodIsCalled) {
    PairedStandby paired;
    // A receive buffer far too small for what comes, as an unprivileged
    // player's can be: whatever the receiver cannot take, the kernel drops
    // and counts.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(paired.bench.link->transport().socketFD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    ScriptSocket attacker;
    constexpr int sent = 3000;
    for (int i = 0; i < sent; ++i) attacker.sendBytes("x", loopbackAddress(paired.bench.port));
    // The kernel tells its count with the next datagram it queues.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    paired.beat();
    const PairReceiveCounts counts = paired.bench.link->transport().receiveCounts();
    EXPECT_EQ(counts.read + counts.kernelDrops, 3 + sent + 1) << "every datagram is read or counted";
    EXPECT_EQ(counts.junk, counts.read - 4);
    EXPECT_TRUE(paired.bench.link->traffic().flooded());
}

TEST(PairFloodTest, TheWatchCallsAFloodFromRefusedOrLostDatagramsAndLetsItGoAfterAQuietSecond) {
    struct Case {
        const char* name;
        PairReceiveCounts added;
        bool flooded;
    };
    const auto counts = [](int64_t junk, int64_t unverified, int64_t kernelDrops, int64_t queueDrops) {
        PairReceiveCounts c;
        c.junk = junk;
        c.unverified = unverified;
        c.kernelDrops = kernelDrops;
        c.queueDrops = queueDrops;
        return c;
    };
    const Case cases[] = {
        {"quiet", counts(0, 0, 0, 0), false},
        {"some junk", counts(999, 0, 0, 0), false},
        {"junk at a flood's rate", counts(1000, 0, 0, 0), true},
        {"forgeries at a flood's rate", counts(500, 500, 0, 0), true},
        {"one kernel drop", counts(0, 0, 1, 0), true},
        {"one datagram the loop did not take in time", counts(0, 0, 0, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairTrafficWatch watch;
        double now = 100;
        watch.observe({}, false, now);
        watch.observe(c.added, false, now + 0.5);
        EXPECT_EQ(watch.flooded(), c.flooded) << "called within the window";
        now += 1.0;
        watch.observe(c.added, false, now);
        EXPECT_EQ(watch.flooded(), c.flooded) << "still in the next window";
        now += 1.0;
        watch.observe(c.added, false, now);
        EXPECT_FALSE(watch.flooded()) << "a quiet second ends it";
    }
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

TEST(PairRelayTest, ARelayRepeatingThePrimarysPulsesFromAnotherPortNeverMakesTheLivePrimaryLookSilent) {
    StandbyBench bench;
    bench.link->setShowLength(showEnd);
    bench.ownPosition = pairBegin + pairRate;
    const int64_t at = bench.ownPosition;
    const sockaddr_in target = loopbackAddress(bench.port);
    const std::string replyAt = loopbackEndpoint(ntohs(bench.primary.address().sin_port));
    const auto sealed = [&](uint64_t sequence) {
        PairPulse beat = heartbeatPulse(sequence, at, at, at);
        beat.challenge = bench.link->transport().challenge();
        beat.reply = replyAt;
        return *sealPairPulse(beat, keyBytes(pairKeyText));
    };
    // The relay came first and repeats the latest heartbeat from its own
    // port, fast; the primary's own arrive beside it.
    ScriptSocket relay;
    for (int i = 0; i < 5; ++i) relay.sendBytes(sealed(1), target);
    for (uint64_t sequence = 2; sequence <= 6; ++sequence) {
        bench.clock.advance(0.015);
        bench.primary.sendBytes(sealed(sequence), target);
        for (int i = 0; i < 3; ++i) relay.sendBytes(sealed(sequence), target);
        ASSERT_TRUE(awaitDelivered(*bench.link));
        bench.receive();
    }
    EXPECT_EQ(bench.link->transport().sequence(), 6u) << "the primary's own heartbeats were taken";
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 6) << "each heartbeat once, whichever copy came first";
    EXPECT_GE(bench.link->takeover().alignedPulseStreak(), 3);
    bench.clock.advance(0.1);
    EXPECT_FALSE(bench.link->shouldTakeOver()) << "the primary's last heartbeat came 0.1 s ago";
    bench.clock.advance(0.03);
    EXPECT_TRUE(bench.link->shouldTakeOver()) << "repeats of old heartbeats never keep a silent primary alive";

    // Every reply reached the address the pulses name.
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> heard = bench.primary.drain();
    EXPECT_EQ(uint64_t(heard.size()), bench.link->transport().replySequence());
}

TEST(PairChallengeTest, RecordingsOfAnEarlierAttemptNeverStopOrFeedTheStandby) {
    const std::string earlierRun = "ffffffffffffffffffffffffffffffff";
    const std::string earlierChallenge = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    struct Case {
        const char* name;
        bool pairedFirst;                     // three answered heartbeats came before
        std::optional<std::string> challenge;  // what the stop pulses answer; none: this standby's
        std::string run;
        bool stops;
    };
    const Case cases[] = {
        {"an earlier attempt's last heartbeat and stop pulses before the show", false, earlierChallenge, earlierRun,
         false},
        {"the same during the show", true, earlierChallenge, earlierRun, false},
        {"this run's stop pulses made before it heard this standby", true, earlierChallenge, pairRun, false},
        {"stop pulses that answer this standby", true, std::nullopt, pairRun, true},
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
        // The recording: the last heartbeat, then six stop pulses.
        std::vector<PairPulse> recorded{heartbeatPulse(sequence + 100, at, at, at)};
        for (uint64_t i = 1; i <= 6; ++i) recorded.push_back(stopPulse(sequence + 100 + i, at));
        for (PairPulse& pulse : recorded) {
            pulse.primaryRun = c.run;
            pulse.challenge = c.challenge.value_or(bench.link->transport().challenge());
        }
        bench.deliver(recorded, false);
        EXPECT_EQ(bench.link->primaryStopped(), c.stops);
        EXPECT_EQ(bench.link->transport().sequence(), c.stops ? sequence + 106 : sequence);
        EXPECT_EQ(bench.link->statistics().verifiedPackets(), c.stops ? 4 : int64_t(sequence));
        EXPECT_EQ(bench.link->unansweredPulses(), c.stops ? 0 : 7);
        if (!c.pairedFirst) {
            EXPECT_TRUE(bench.link->transport().run().empty()) << "nothing recorded names the run";
            EXPECT_EQ(bench.link->takeover().lastPulse(), std::nullopt) << "nor counts as a heartbeat";
        }
    }
}

TEST(PairChallengeTest, AnEarlierAttemptsHeartbeatBeforeThePrimarysOwnNamesNothing) {
    StandbyBench bench;
    bench.link->setShowLength(showEnd);
    bench.ownPosition = pairBegin + pairRate;
    const int64_t at = bench.ownPosition;
    PairPulse recorded = heartbeatPulse(900, at, at, at);
    recorded.primaryRun = "ffffffffffffffffffffffffffffffff";
    recorded.challenge = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    bench.deliver({recorded}, false);
    for (uint64_t sequence = 1; sequence <= 4; ++sequence) {
        bench.clock.advance(0.015);
        bench.deliver({heartbeatPulse(sequence, at, at, at)});
    }
    EXPECT_EQ(bench.link->transport().run(), pairRun);
    EXPECT_EQ(bench.link->transport().sequence(), 4u);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 4);
    bench.clock.advance(0.1);
    EXPECT_FALSE(bench.link->shouldTakeOver()) << "the primary sends";
}

TEST(PairChallengeTest, TheStandbyAnswersAnAuthenticPrimaryWithItsChallengeAtTheAddressItNames) {
    StandbyBench bench;
    ScriptSocket replies;
    PairPulse first = heartbeatPulse(1, pairBegin, std::nullopt, std::nullopt);
    first.reply = loopbackEndpoint(ntohs(replies.address().sin_port));
    bench.deliver({first}, false);
    EXPECT_EQ(bench.link->unansweredPulses(), 1);
    EXPECT_EQ(bench.link->takeover().lastPulse(), std::nullopt) << "not yet a sign of the primary's life";
    ASSERT_TRUE(waitReadable(replies.fd())) << "to the address the pulse names";
    ASSERT_TRUE(waitReadable(bench.primary.fd())) << "and to where it came from";
    for (const std::string& datagram : replies.drain()) {
        const std::optional<PairPulse> reply = verifyPairDatagram(
            reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), keyBytes(pairKeyText),
            {pairPackage, pairEpoch, pairBegin});
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->challenge, bench.link->transport().challenge());
        EXPECT_EQ(reply->primaryRun, pairRun);
        EXPECT_EQ(reply->answers, 1u);
        EXPECT_EQ(reply->state, "waiting");
        EXPECT_EQ(reply->revision, 7);
        EXPECT_FALSE(reply->run.has_value()) << "an older primary finds no run it could take";
    }
    StandbyBench another;
    EXPECT_NE(another.link->transport().challenge(), bench.link->transport().challenge())
        << "a fresh challenge for every standby";
    EXPECT_EQ(bench.link->transport().challenge().size(), 32u);
}

TEST(PairChallengeTest, EveryPrimaryPulseCarriesItsRunItsReplyAddressAndTheChallengeItAnswers) {
    PrimaryBench primary;
    ASSERT_EQ(primary.link->transport().run().size(), 32u);
    PrimaryBench another;
    EXPECT_NE(primary.link->transport().run(), another.link->transport().run()) << "a fresh identity for every run";
    EXPECT_EQ(primary.link->transport().replyAddress(),
              "127.0.0.1:" + std::to_string(ntohs(primary.link->transport().boundPort())));

    primary.link->send(playingReport(pairBegin + 1000, primary.clock.hostTime()));
    ASSERT_TRUE(waitReadable(primary.standby.fd()));
    ASSERT_EQ(primary.sent().size(), 1u);
    EXPECT_EQ(primary.lastChallenge, std::nullopt) << "no standby heard yet";
    primary.answer({replyPulse(1, "waiting")});
    primary.link->send(playingReport(pairBegin + 1720, primary.clock.hostTime()));
    primary.link->sendStop(pairBegin + 1720);
    ASSERT_TRUE(waitReadable(primary.standby.fd()));
    const std::vector<std::string> sent = primary.standby.drain();
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& datagram : sent) {
        const std::optional<PairPulse> pulse = verifyPairDatagram(
            reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), keyBytes(pairKeyText),
            {pairPackage, pairEpoch, pairBegin});
        ASSERT_TRUE(pulse.has_value());
        EXPECT_EQ(pulse->primaryRun, primary.link->transport().run());
        EXPECT_EQ(pulse->challenge, scriptChallenge);
        EXPECT_EQ(pulse->reply, primary.link->transport().replyAddress());
        EXPECT_EQ(pulse->revision, 7);
        EXPECT_FALSE(pulse->run.has_value()) << "an older standby finds no run it could take";
    }
}

TEST(PairChallengeTest, ThePrimaryTakesRepliesOfItsRunThatAnswerItNowFromAnyAddress) {
    struct Case {
        const char* name;
        std::optional<std::string> run;  // none: the primary's own
        std::optional<std::string> challenge;
        bool answersOld;      // answers a heartbeat sent 1.5 s ago
        bool fromElsewhere;
        std::optional<int64_t> revision;
        bool taken;
        std::optional<int64_t> olderPeer;
    };
    const Case cases[] = {
        {"this run's reply", std::nullopt, scriptChallenge, false, false, 7, true, std::nullopt},
        {"this run's reply from another port", std::nullopt, scriptChallenge, false, true, 7, true, std::nullopt},
        {"a reply that answers an old heartbeat", std::nullopt, scriptChallenge, true, false, 7, false,
         std::nullopt},
        {"an earlier run's reply", "0123456789abcdef0123456789abcde0", scriptChallenge, false, false, 7, false,
         std::nullopt},
        {"a reply without a challenge", std::nullopt, std::nullopt, false, false, 7, false, std::nullopt},
        {"a reply of revision 6", std::nullopt, scriptChallenge, false, false, 6, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryBench bench;
        bench.link->send(playingReport(pairBegin + 1000, bench.clock.hostTime()));
        const uint64_t first = bench.link->transport().sequence();
        bench.clock.advance(1.5);
        bench.link->send(playingReport(pairBegin + 1000 + 72000, bench.clock.hostTime()));
        ASSERT_TRUE(waitReadable(bench.standby.fd()));
        (void)bench.sent();
        PairPulse reply = replyPulse(1, "took-over", pairBegin + 900);
        reply.primaryRun = c.run.value_or(bench.link->transport().run());
        reply.challenge = c.challenge;
        reply.answers = c.answersOld ? first : bench.link->transport().sequence();
        reply.revision = c.revision;
        ScriptSocket elsewhere;
        (c.fromElsewhere ? elsewhere : bench.standby).sendPulse(reply, *bench.primaryAddress);
        ASSERT_TRUE(awaitDelivered(*bench.link));
        bench.link->pollStandby();
        EXPECT_EQ(bench.link->standbyTookOver(), c.taken);
        EXPECT_EQ(bench.link->olderPeerRevision(), c.olderPeer);
    }
}

TEST(PairChallengeTest, ARecordedTookOverReplyOfAnEarlierStandbyNeverMutesThePrimary) {
    PrimaryBench bench;
    bench.link->send(playingReport(pairBegin + 1000, bench.clock.hostTime()));
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    (void)bench.sent();
    // The standby of an earlier instance answered heartbeat 1 and took over.
    PairPulse recorded = replyPulse(500, "took-over", pairBegin + 900);
    recorded.challenge = "dddddddddddddddddddddddddddddddd";
    recorded.answers = 1;
    bench.answer({replyPulse(1, "armed")});
    ASSERT_EQ(bench.link->transport().answeredChallenge(), scriptChallenge);
    for (int i = 0; i < 3; ++i) {
        bench.clock.advance(0.5);
        bench.link->send(playingReport(pairBegin + 1000 + 24000 * (i + 1), bench.clock.hostTime()));
    }
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    (void)bench.sent();
    bench.answer({recorded});
    EXPECT_FALSE(bench.link->standbyTookOver()) << "a replay of what an earlier standby said";
    EXPECT_EQ(bench.link->transport().answeredChallenge(), scriptChallenge);

    // A standby started afresh answers a heartbeat just sent: it is heard.
    PairPulse restarted = replyPulse(1, "waiting");
    restarted.challenge = "dddddddddddddddddddddddddddddddd";
    bench.answer({restarted});
    EXPECT_EQ(bench.link->transport().answeredChallenge(), restarted.challenge);
    EXPECT_EQ(bench.link->standbyState(), State::waiting);
}

TEST(PairChallengeTest, OlderStandbyNoticeInBothLanguages) {
    {
        LanguageScope english("en");
        EXPECT_EQ(olderStandbyNotice(6),
                  "The standby runs an older version (pair revision 6) whose replies carry no challenge: this "
                  "machine ignores them and would not hear it take over. Use the same version on both.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(olderStandbyNotice(6),
              "備機是舊版（雙機協定第6版），它的回覆不帶挑戰值：本機不採用它的回覆，也聽不到它接手。兩台請用同一版。");
}

TEST(PairReclaimTest, AStandbysSilenceCountsOnlyFromTheLastDatagramTheLinkLost) {
    struct Case {
        const char* name;
        std::optional<double> lossAfterReply;  // seconds after the last reply; none: nothing lost
        double silence;                        // seconds since the last reply
        bool silent;
    };
    const Case cases[] = {
        {"nothing lost, 0.49 s", std::nullopt, 0.49, false},
        {"nothing lost, 0.51 s", std::nullopt, 0.51, true},
        {"a loss 0.1 s in, 0.51 s", 0.1, 0.51, false},
        {"a loss 0.1 s in, 0.61 s", 0.1, 0.61, true},
        {"a loss before the reply, 0.51 s", -0.2, 0.51, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairTakeoverState state(pairBegin);
        const double heard = 100;
        state.noteStandbyReply(State::tookOver, pairBegin + 10, heard);
        const std::optional<double> loss =
            c.lossAfterReply ? std::optional<double>(heard + *c.lossAfterReply) : std::nullopt;
        EXPECT_EQ(state.standbyWentSilent(heard + c.silence, loss), c.silent);
        ASSERT_TRUE(state.reclaimDue(loss).has_value());
        EXPECT_DOUBLE_EQ(*state.reclaimDue(loss), std::max(heard, loss.value_or(heard)) + 0.5);
    }
}

TEST(PairReclaimTest, TheFloodedReplyPortIsToldInBothLanguages) {
    {
        LanguageScope english("en");
        EXPECT_EQ(replyPortFloodedNotice(),
                  "The port this machine reads the standby's replies at is flooded with datagrams that are not the "
                  "standby's. This machine takes only the standby's replies and does not take the show back until "
                  "the link is really quiet. Check the show network for a faulty or unknown device, and give the "
                  "pair link a network of its own.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(replyPortFloodedNotice(),
              "雙機連線的回覆埠正被大量不明封包灌入：本機只採用備機的回覆，連線確實安靜之前不會收回播放。請檢查演出網路上"
              "是否有故障或不明的設備，並讓雙機連線走獨立的網路。");
}

TEST(PairReceiveBufferTest, AShortBufferIsToldInBothLanguages) {
    {
        LanguageScope english("en");
        EXPECT_EQ(pairReceiveBufferNotice(212992, 8 * 1024 * 1024),
                  "The pair link's receive buffer is 208 KiB, less than the 8192 KiB asked for: install the "
                  "package's sysctl setting for net.core.rmem_max. The link still works, with less room to ride "
                  "out a flood.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(pairReceiveBufferNotice(212992, 8 * 1024 * 1024),
              "雙機連線的接收緩衝只有208 KiB，少於要求的8192 KiB：請安裝套件附的sysctl設定（net.core.rmem_max）。連線仍可運作，"
              "但遇到封包灌入時餘裕較少。");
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

TEST(PairStampTest, SilenceIsCountedFromTheHeartbeatsArrivalNotFromThePassThatReadsIt) {
    struct Case {
        const char* name;
        int readLateMilliseconds;  // between the heartbeat's arrival and the pass that reads it
        bool takesOver;            // 50 ms after that pass
    };
    const Case cases[] = {{"read at once", 0, false}, {"read 90 ms late", 90, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedStandby paired;
        paired.bench.clock.advance(0.2);
        PairPulse beat = heartbeatPulse(4, paired.at(), paired.at(), paired.at());
        beat.challenge = paired.bench.link->transport().challenge();
        paired.bench.primary.sendPulse(beat, loopbackAddress(paired.bench.port));
        ASSERT_TRUE(awaitDelivered(*paired.bench.link));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.readLateMilliseconds));
        paired.bench.receive();
        ASSERT_EQ(paired.bench.link->transport().sequence(), 4u);
        const std::optional<double> due = paired.bench.link->decisionDue();
        ASSERT_TRUE(due.has_value());
        EXPECT_LE(*due, paired.bench.clock.uptime() + PairLink::silenceLimit + 0.002);
        paired.bench.clock.advance(0.05);
        EXPECT_EQ(paired.bench.link->shouldTakeOver(), c.takesOver);
    }
}

TEST(PairVerificationTest, TrafficThatNeverVerifiesForASecondIsCalledOut) {
    struct Case {
        const char* name;
        std::string keyText;
        std::string package;
        double epoch;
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
        for (uint64_t sequence = 1; sequence <= 70; ++sequence) {
            PairPulse pulse = heartbeatPulse(sequence, bench.ownPosition, bench.ownPosition, bench.ownPosition);
            pulse.package = c.package;
            pulse.startUTC = c.epoch;
            if (c.junkOnly) {
                bench.primary.sendBytes("x", loopbackAddress(bench.port));
            } else {
                bench.primary.sendPulse(pulse, loopbackAddress(bench.port), c.keyText);
            }
            ASSERT_TRUE(awaitDelivered(*bench.link));
            bench.receive();
            if (sequence == 50) {
                EXPECT_FALSE(bench.link->trafficOnlyUnverified()) << "not yet a second";
            }
            bench.clock.advance(0.0175);
        }
        EXPECT_EQ(bench.link->trafficOnlyUnverified(), c.calledOut) << "after 1.2 s";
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

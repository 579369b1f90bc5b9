#include "pair/pair_notices.h"
#include "pair/pair_standby_steps.h"
#include "pair_link_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using State = PairLink::StandbyState;

// Heartbeats of a primary that plays exactly in step with the standby.
void alignedHeartbeats(StandbyBench& bench, uint64_t firstSequence, int count) {
    // Clock and position move by matching amounts: 720 frames in 0.015 s is 48 frames per
    // millisecond. A later call on the same bench has to continue the numbering, because a
    // sequence that was already taken is dropped.
    for (int i = 0; i < count; ++i) {
        bench.clock.advance(0.015);
        bench.ownPosition += 720;
        const int64_t at = bench.ownPosition;
        bench.deliver({heartbeatPulse(firstSequence + uint64_t(i), at, at, at)});
    }
}

// The silence limit is bracketed rather than hit: with a streak of three, 0.11 s is still too
// short and 0.11 + 0.02 = 0.13 s is enough.
TEST(StandbyTakeoverTest, TakesOverOnlyAfterThreeAlignedHeartbeatsAndMoreThanTheSilenceLimit) {
    StandbyBench two;
    two.ownPosition = pairBegin + 48000;
    alignedHeartbeats(two, 1, 2);
    EXPECT_EQ(two.link->takeover().alignedPulseStreak(), 2);
    // Five seconds is far beyond the limit, so the refusal can only come from the streak standing
    // at 2.
    two.clock.advance(5.0);
    EXPECT_FALSE(two.link->shouldTakeOver()) << "two aligned heartbeats never arm a takeover";

    StandbyBench three;
    three.ownPosition = pairBegin + 48000;
    alignedHeartbeats(three, 1, 3);
    EXPECT_EQ(three.link->takeover().alignedPulseStreak(), 3);
    EXPECT_EQ(three.link->takeover().derivedStandbyState(), State::armed);
    three.clock.advance(0.11);
    EXPECT_FALSE(three.link->shouldTakeOver()) << "0.11 s of silence is within the limit";
    three.clock.advance(0.02);
    EXPECT_TRUE(three.link->shouldTakeOver());

    // The takeover is recorded by hand, without any playback. From here on the link answers no
    // although the silence still lasts.
    three.link->recordTakeover(pairBegin + 60000);
    EXPECT_EQ(three.link->takeoverFrame(), pairBegin + 60000);
    EXPECT_FALSE(three.link->shouldTakeOver()) << "a standby takes over once";
    EXPECT_EQ(three.link->takeover().derivedStandbyState(), State::tookOver);
}

// One bad pulse undoes the whole streak: it falls from 3 to 0, not to 2. The second of silence
// afterwards therefore finds a standby that is no longer armed.
TEST(StandbyTakeoverTest, AMisalignedHeartbeatResetsTheStreak) {
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    alignedHeartbeats(bench, 1, 3);
    bench.clock.advance(0.015);
    // 100 ms ahead of where the offset expects it.
    bench.deliver({heartbeatPulse(4, bench.ownPosition + 4800, bench.ownPosition + 4800, bench.ownPosition + 4800)});
    EXPECT_EQ(bench.link->takeover().alignedPulseStreak(), 0);
    EXPECT_EQ(bench.link->takeover().derivedStandbyState(), State::waiting);
    bench.clock.advance(1.0);
    EXPECT_FALSE(bench.link->shouldTakeOver());
}

// Five aligned heartbeats arm the standby first, so it is the stop pulse and not a short streak
// that holds it back during the silence.
TEST(StandbyTakeoverTest, ANormalStopIsRespected) {
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    alignedHeartbeats(bench, 1, 5);
    bench.deliver({stopPulse(6, bench.ownPosition)});
    EXPECT_TRUE(bench.link->primaryStopped());
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 5) << "a stop pulse is not a heartbeat";
    bench.clock.advance(1.0);
    EXPECT_FALSE(bench.link->shouldTakeOver());
}

TEST(StandbyTakeoverTest, AStopAtTheStartEndsAStandbyThatTookOverAtTheStartDuringCountIn) {
    struct Case {
        const char* name;
        int64_t takeoverFrame;
        int64_t stopFrame;
        int64_t ownPosition;
        bool stops;
    };
    // A stop ends a standby that took over when three things hold: the takeover was at pairBegin,
    // the stop names pairBegin, and the standby's own position is at most pairRate / 4 past it.
    // That bound is inclusive, so one frame more is refused, while a position 20000 frames before
    // begin passes. The last three rows break one condition each.
    const Case cases[] = {
        {"at begin, own position just past it", pairBegin, pairBegin, pairBegin + pairRate / 4, true},
        {"at begin, own position still in count-in", pairBegin, pairBegin, pairBegin - 20000, true},
        {"at begin, own position too far past it", pairBegin, pairBegin, pairBegin + pairRate / 4 + 1, false},
        {"stop pulse later than begin", pairBegin, pairBegin + 10, pairBegin + 100, false},
        {"took over later in the show", pairBegin + 5000, pairBegin, pairBegin + 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandbyBench bench;
        bench.ownPosition = c.ownPosition;
        // A count-in heartbeat names the run before the primary falls silent.
        bench.deliver({heartbeatPulse(1, pairBegin, std::nullopt, std::nullopt)});
        bench.link->recordTakeover(c.takeoverFrame);
        bench.deliver({stopPulse(2, c.stopFrame)});
        EXPECT_EQ(bench.link->primaryStopped(), c.stops);
        EXPECT_EQ(bench.link->transport().sequence(), 2u) << "the stop pulse's sequence is taken either way";
    }
}

// Silence in count-in takes two passes. The first, 1000 frames before begin, announces the
// takeover and remembers that it belongs to the first beat; the second, at begin, activates
// playback. The StandbyTakeover object carries that memory, so both passes must use the same one.
TEST(StandbyTakeoverTest, CountInSilenceWaitsAndThenTakesOverFromTheFirstBeat) {
    LanguageScope english("en");
    StandbyBench bench;
    bench.ownPosition = pairBegin - 48000;
    FakePlayback playback;
    // Count-in heartbeats of a current primary sit at begin and align as they are.
    for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
        // Unlike in alignedHeartbeats, the standby's own position is left alone here. It stays
        // 48000 frames before begin while the pulses name begin, and the streak still grows to 3.
        bench.clock.advance(0.015);
        bench.deliver({heartbeatPulse(sequence, pairBegin, std::nullopt, std::nullopt)});
    }
    // These are preconditions of the passes below, hence ASSERT: without an armed link and a long
    // enough silence the expected texts would prove nothing.
    ASSERT_EQ(bench.link->takeover().alignedPulseStreak(), 3);
    bench.clock.advance(0.2);
    ASSERT_TRUE(bench.link->shouldTakeOver());

    StandbyTakeover takeover;
    playback.ownPosition = pairBegin - 1000;
    EXPECT_EQ(takeover.pass(*bench.link, playback, playingReport(pairBegin, 0), 0),
              "No primary heartbeat during count-in. The standby will play from the first beat if it is still "
              "missing.");
    EXPECT_TRUE(playback.activations.empty());
    EXPECT_TRUE(takeover.fromFirstBeat());

    playback.ownPosition = pairBegin;
    playback.activateFrame = pairBegin;
    EXPECT_EQ(takeover.pass(*bench.link, playback, playingReport(pairBegin, 0), 0),
              "The primary went silent. The standby took over.");
    // The logged true marks a takeover from the first beat; the takeovers in mid-show in the next
    // test log false.
    EXPECT_EQ(playback.activations, std::vector<bool>{true});
    EXPECT_EQ(bench.link->takeoverFrame(), pairBegin);
}

TEST(StandbyTakeoverTest, ARefusedTakeoverIsReportedAndTriedAgain) {
    LanguageScope english("en");
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    alignedHeartbeats(bench, 1, 3);
    bench.clock.advance(0.2);
    FakePlayback playback;
    playback.ownPosition = bench.ownPosition;
    playback.refusal = "The standby is not ready.";
    StandbyTakeover takeover;
    PlaybackReport report = playingReport(bench.ownPosition, 0);
    EXPECT_EQ(takeover.pass(*bench.link, playback, report, 0),
              "The standby did not take over: The standby is not ready.");
    // A refusal must leave no takeover frame. A link that has recorded a takeover no longer asks
    // for one, so the retry below would not happen.
    EXPECT_EQ(bench.link->takeoverFrame(), std::nullopt);

    playback.refusal.reset();
    // The activation frame is set 10 past the standby's own position to tell the two apart: the
    // link has to keep the frame that playback settled on.
    playback.activateFrame = bench.ownPosition + 10;
    EXPECT_EQ(takeover.pass(*bench.link, playback, report, 0), "The primary went silent. The standby took over.");
    // The refused attempt is logged as well, so two entries mean one refusal and one success.
    EXPECT_EQ(playback.activations, (std::vector<bool>{false, false}));
    EXPECT_EQ(bench.link->takeoverFrame(), bench.ownPosition + 10);

    // This second link is armed and silent just like the first, so what stops the passes below is
    // the report or the output state and not a missing condition on the link.
    StandbyBench ended;
    ended.ownPosition = pairBegin + 48000;
    alignedHeartbeats(ended, 1, 3);
    ended.clock.advance(0.2);
    FakePlayback atEnd;
    atEnd.ownPosition = ended.ownPosition;
    PlaybackReport finished = playingReport(ended.ownPosition, 0);
    // A position equal to the total frame count is the end of the show, with no frame left to
    // play.
    finished.position = finished.totalFrames;
    EXPECT_EQ(takeover.pass(*ended.link, atEnd, finished, 0), std::nullopt);
    EXPECT_TRUE(atEnd.activations.empty()) << "nothing to take over at the show's end";

    // The report is back in mid-show here, which leaves the dead output as the reason for the pass
    // to do nothing.
    ended.link->setOutputLive(false);
    EXPECT_EQ(takeover.pass(*ended.link, atEnd, playingReport(ended.ownPosition, 0), 0), std::nullopt);
    EXPECT_TRUE(atEnd.activations.empty()) << "an output that does not play cannot take over";
}

TEST(StandbyRepliesTest, RepliesCarryTheDerivedStateAtMostEveryThirtyMilliseconds) {
    StandbyBench bench;
    bench.receive();
    EXPECT_TRUE(bench.primary.drain().empty()) << "no reply before a heartbeat named the peer";

    bench.ownPosition = pairBegin + 48000;
    alignedHeartbeats(bench, 1, 1);
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    std::vector<PairPulse> replies = bench.primary.drainPulses();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], replyPulse(1, "waiting"));

    // This receive comes 0.02 s after the first reply and stays quiet. Of the two heartbeats that
    // follow, the first draws reply 2 while the streak is 2, hence "waiting". The second comes
    // 0.015 s after that reply and draws none, although the streak is now 3.
    bench.clock.advance(0.02);
    bench.receive();
    alignedHeartbeats(bench, 2, 2);  // 0.015 s later: 0.035 s after the first reply
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    replies = bench.primary.drainPulses();
    ASSERT_EQ(replies.size(), 1u) << "one reply within 0.03 s, then the next";
    EXPECT_EQ(replies[0], replyPulse(2, "waiting"));
    // Together with the step inside alignedHeartbeats this makes 0.045 s since reply 2, enough for
    // reply 3, which is the first to report the streak of three.
    bench.clock.advance(0.015);
    alignedHeartbeats(bench, 4, 1);
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    EXPECT_EQ(bench.primary.drainPulses(), std::vector<PairPulse>{replyPulse(3, "armed")});

    // The state is derived when a reply goes out, not stored with the streak, so a dead output
    // turns "armed" back into "waiting" in the next reply.
    bench.link->setOutputLive(false);
    bench.clock.advance(0.05);
    bench.receive();
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    EXPECT_EQ(bench.primary.drainPulses(), std::vector<PairPulse>{replyPulse(4, "waiting")})
        << "an output that does not play is not armed";

    bench.link->recordTakeover(pairBegin + 50000);
    // 0.05 s is longer than the reply spacing, so the spacing cannot explain the silence. The
    // withheld reply uses up no number: the next one sent is 5, right after 4.
    bench.clock.advance(0.05);
    bench.receive();
    EXPECT_TRUE(bench.primary.drain().empty()) << "took over but not playing: silent";

    bench.link->setOutputLive(true);
    bench.clock.advance(0.05);
    bench.receive();
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    EXPECT_EQ(bench.primary.drainPulses(), std::vector<PairPulse>{replyPulse(5, "took-over", pairBegin + 50000)});

    // Stopping after the takeover: six "stopped" replies, none held back.
    for (int i = 0; i < 6; ++i) bench.link->sendStandbyStop();
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    replies = bench.primary.drainPulses();
    ASSERT_EQ(replies.size(), 6u);
    // The clock stands still during the six stop calls, which shows that the 0.03 s spacing does
    // not apply to them. They are numbered 6 to 11 and repeat the takeover frame.
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(replies[i], replyPulse(6 + i, "stopped", pairBegin + 50000));
    EXPECT_TRUE(bench.link->takeover().endedAfterTakeover());
}

TEST(StandbyRepliesTest, AStandbyThatNeverTookOverSendsNothingWhenItStops) {
    StandbyBench bench;
    // The heartbeat gives the link a peer, so the silence checked at the end is not due to a
    // missing address. Its own reply is drained first, or it would be mistaken for a stop reply.
    alignedHeartbeats(bench, 1, 1);
    ASSERT_TRUE(waitReadable(bench.primary.fd()));
    (void)bench.primary.drain();
    bench.link->sendStandbyStop();
    EXPECT_FALSE(bench.link->takeover().endedAfterTakeover());
    EXPECT_TRUE(bench.primary.drain().empty());
}

TEST(StandbyOrderTest, DuplicatesAndLatePulsesAreCountedButNotTaken) {
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    const int64_t at = bench.ownPosition;
    bench.deliver({heartbeatPulse(5, at, at, at), heartbeatPulse(5, at, at, at)});
    EXPECT_EQ(bench.link->receivedPackets(), 2);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 1);
    EXPECT_EQ(bench.link->transport().sequence(), 5u);

    // Pulses from elsewhere are judged by what they say, not where they
    // come from: an older one is dropped, a newer one taken.
    ScriptSocket elsewhere;
    PairPulse older = heartbeatPulse(4, at, at, at);
    PairPulse newer = heartbeatPulse(9, at, at, at);
    older.challenge = newer.challenge = bench.link->transport().challenge();
    elsewhere.sendPulse(older, loopbackAddress(bench.port));
    elsewhere.sendPulse(newer, loopbackAddress(bench.port));
    ASSERT_TRUE(awaitDelivered(*bench.link));
    bench.receive();
    EXPECT_EQ(bench.link->receivedPackets(), 4);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 2);
    EXPECT_EQ(bench.link->transport().sequence(), 9u);

    // A lower number is ignored until the numbers pass 9.
    bench.deliver({heartbeatPulse(1, at, at, at), heartbeatPulse(10, at, at, at)});
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 3);
    EXPECT_EQ(bench.link->transport().sequence(), 10u);

    // Our own replies looped back carry a role and are no heartbeats.
    bench.deliver({replyPulse(99, "armed")});
    EXPECT_EQ(bench.link->transport().sequence(), 10u);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 3);
}

TEST(StandbyOrderTest, APrimaryOfAnOlderRevisionIsNeverTakenAndNamedInBothLanguages) {
    struct Case {
        std::optional<int64_t> revision;
        bool taken;
    };
    const Case cases[] = {{std::nullopt, false}, {2, false}, {5, false}, {6, false}, {7, true}};
    for (const Case& c : cases) {
        const int64_t named = c.revision.value_or(1);
        SCOPED_TRACE(named);
        StandbyBench bench;
        PairPulse pulse = heartbeatPulse(1, pairBegin, std::nullopt, std::nullopt, c.revision);
        if (named == 6) {
            pulse.primaryRun.reset();
            pulse.run = pairRun;  // what revision 6 carried
        }
        bench.deliver({pulse});
        EXPECT_EQ(bench.link->primaryRevision(), c.taken ? std::optional<int64_t>(7) : std::nullopt);
        EXPECT_EQ(bench.link->olderPeerRevision(), c.taken ? std::nullopt : std::optional<int64_t>(named));
        if (c.taken) {
            LanguageScope english("en");
            EXPECT_EQ(primaryRevisionNotice(7), "Receiving the primary's heartbeat.");
            continue;
        }
        const std::string number = std::to_string(named);
        {
            LanguageScope english("en");
            EXPECT_EQ(olderPrimaryNotice(named),
                      "The primary runs an older version (pair revision " + number +
                          ") whose pulses do not answer this standby's challenge: the standby ignores them and "
                          "will not take over. Use the same version on both.");
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(olderPrimaryNotice(named), "主機是舊版（雙機協定第" + number +
                                                 "版），它的心跳不回應本備機的挑戰值：備機不採用它，也不會接手。兩台請用同一版。");
    }
}

TEST(PrimaryViewTest, RepliesBuildTheViewAndTookOverSticks) {
    PrimaryBench bench;
    bench.link->send(playingReport(pairBegin + 1000, bench.clock.hostTime()));
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    ASSERT_EQ(bench.sent().size(), 1u);
    // Sending alone tells the primary nothing about the standby; the state stays empty until a
    // reply is taken.
    EXPECT_EQ(bench.link->standbyState(), std::nullopt);

    bench.answer({replyPulse(1, "waiting")});
    EXPECT_EQ(bench.link->standbyState(), State::waiting);
    EXPECT_EQ(bench.link->standbyHeard(), bench.clock.uptime());
    bench.answer({replyPulse(2, "armed")});
    EXPECT_EQ(bench.link->standbyState(), State::armed);

    // Unknown states, stale sequences, pulses without a role or state are ignored.
    PairPulse roleless = replyPulse(10, "took-over");
    roleless.role.reset();
    PairPulse stateless = replyPulse(11, "took-over");
    stateless.state.reset();
    PairPulse otherRole = replyPulse(12, "took-over");
    otherRole.role = "primary";
    // With reply 2 as the last one taken, each of these fails for its own reason: 3 has an unknown
    // state, the repeated 2 is stale, 10 lacks a role, 11 lacks a state and 12 has the wrong role.
    // None of them moves the reply sequence, which is why the genuine reply 3 below is still
    // accepted.
    bench.answer({replyPulse(3, "sleeping"), replyPulse(2, "took-over"), roleless, stateless, otherRole});
    EXPECT_EQ(bench.link->standbyState(), State::armed);
    EXPECT_EQ(bench.link->transport().replySequence(), 2u);

    bench.answer({replyPulse(3, "took-over", pairBegin + 777)});
    EXPECT_TRUE(bench.link->standbyTookOver());
    EXPECT_EQ(bench.link->takeover().standbyTakeoverFrame(), pairBegin + 777);
    // These replies are still taken in order and move the reply sequence to 5; it is just their
    // states that no longer change the view.
    bench.answer({replyPulse(4, "armed"), replyPulse(5, "waiting")});
    EXPECT_TRUE(bench.link->standbyTookOver()) << "took-over is sticky";
    EXPECT_EQ(bench.link->transport().replySequence(), 5u);

    // While the standby carries the show the primary sends no heartbeats.
    bench.link->send(playingReport(pairBegin + 2000, bench.clock.hostTime()));
    // The sequence staying at 1 shows that the second send produced no pulse.
    EXPECT_EQ(bench.link->transport().sequence(), 1u);
}

TEST(PrimaryViewTest, ReclaimsAfterHalfASecondOfSilenceButNeverAfterAStoppedReply) {
    PrimaryBench bench;
    bench.link->send(playingReport(pairBegin + 1000, bench.clock.hostTime()));
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    (void)bench.sent();
    bench.answer({replyPulse(1, "took-over", pairBegin + 900)});
    // The limit is bracketed again: 0.49 s after the reply is too early, and 0.49 + 0.02 = 0.51 s
    // is late enough.
    bench.clock.advance(0.49);
    EXPECT_FALSE(bench.link->standbyWentSilent());
    bench.clock.advance(0.02);
    EXPECT_TRUE(bench.link->standbyWentSilent());
    // Recording the reclaim clears the standby's state. The silence check then answers no at once,
    // which keeps one silence from being reclaimed twice.
    bench.link->recordReclaim();
    EXPECT_EQ(bench.link->standbyState(), std::nullopt);
    EXPECT_EQ(bench.link->takeover().reclaims(), 1);
    EXPECT_FALSE(bench.link->standbyWentSilent());

    // Heartbeats flow again; the standby answers afresh.
    bench.link->send(playingReport(pairBegin + 30000, bench.clock.hostTime()));
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    EXPECT_EQ(bench.sent().size(), 1u);

    // Reply numbers continue across the reclaim, so the standby's next reply has to be above 1.
    // The stopped reply sets a separate ended flag beside the took-over state, and that flag
    // blocks the reclaim after five silent seconds.
    bench.answer({replyPulse(2, "took-over", pairBegin + 40000), replyPulse(3, "stopped", pairBegin + 40000)});
    EXPECT_TRUE(bench.link->standbyEnded());
    EXPECT_TRUE(bench.link->standbyTookOver()) << "a stopped reply leaves the state as it was";
    bench.clock.advance(5.0);
    EXPECT_FALSE(bench.link->standbyWentSilent()) << "a standby that ended normally is never reclaimed from";
}

TEST(PrimaryViewTest, StopPulsesAreSilencedOnlyWhileTheStandbyCarriesTheShowPastTheStart) {
    PrimaryBench bench;
    bench.link->sendStop(pairBegin + 500);
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    EXPECT_EQ(bench.sent(), std::vector<PairPulse>{stopPulse(1, pairBegin + 500)});

    bench.answer({replyPulse(1, "took-over", pairBegin + 400)});
    // Two stops are requested and one arrives. The stop at pairBegin + 600 is withheld, and the
    // one at pairBegin goes out as number 2, so the withheld stop used up no number.
    bench.link->sendStop(pairBegin + 600);
    bench.link->sendStop(pairBegin);
    ASSERT_TRUE(waitReadable(bench.standby.fd()));
    EXPECT_EQ(bench.sent(), std::vector<PairPulse>{stopPulse(2, pairBegin)});
}

TEST(PairNoticesTest, PrimaryAndStandbyNoticesInBothLanguages) {
    struct Case {
        // The rows hold functions instead of finished strings, since the text depends on the
        // language in force when it is made.
        std::string (*make)();
        const char* zh;
        const char* en;
    };
    const Case cases[] = {
        {primaryStoppedNotice, "主機已正常停止，備機不接手。",
         "The primary stopped normally. The standby does not take over."},
        {standbyTookOverNotice, "主機失聯，備機已接手。", "The primary went silent. The standby took over."},
        {standbyOutputSilentNotice, "備機的輸出介面沒有回應，無法接手。",
         "The standby output is not responding and cannot take over."},
        {primaryReclaimedNotice, "接手的備機停止回覆，本機收回播放。",
         "The standby that took over stopped answering. This machine plays again."},
        {standbyEndedNotice, "接手的備機已正常結束。", "The standby that took over ended normally."},
        {standbyMutedPrimaryNotice, "備機已接手，本機已靜音。", "The standby took over. This machine is muted."},
        {noStandbyAnswerNotice, "尚未收到備機回覆。", "No answer from the standby yet."},
        {standbyStoppedAnsweringNotice, "備機回覆中斷。", "The standby stopped answering."},
        {standbyArmedNotice, "備機已待命。", "Standby armed."},
        {standbyConnectedNotice, "備機已連線，等待位置對齊。", "Standby connected, waiting to sync position."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.en);
        {
            LanguageScope english("en");
            EXPECT_EQ(c.make(), c.en);
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(c.make(), c.zh);
    }
    LanguageScope chinese("zh");
    // The reason is appended as it is passed in, without translation, so the caller has to supply
    // it in the right language.
    EXPECT_EQ(standbyDidNotTakeOverNotice("備機尚未就緒。"), "備機未接手：備機尚未就緒。");
    EXPECT_EQ(primaryDidNotReclaimNotice("x"), "本機未收回播放：x");
    // This scope opens while the Chinese one is still alive, and the inner scope decides the
    // language.
    LanguageScope english("en");
    EXPECT_EQ(primaryDidNotReclaimNotice("The run is stopped."),
              "This machine did not take the show back: The run is stopped.");
}

} // namespace
} // namespace lumetra

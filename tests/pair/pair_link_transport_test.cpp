#include "engine/core/show_engine.h"
#include "pair_link_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// The first link gets a valid key and a public host, the second a loopback host and a bad key, so
// each message can come from one rule alone. The texts are compared whole, which is why the
// language is fixed first.
TEST(PairLinkCreationTest, AppliesTheAddressRulesFirstAndNeverShowsTheKey) {
    LanguageScope english("en");
    const std::string message = errorText([] {
        PairLink link("8.8.8.8:45000", true, pairKeyText, pairPackage, pairEpoch, pairBegin);
    });
    EXPECT_EQ(message, "Pairing uses only a private LAN, Tailscale IPv4 or 127.0.0.1.");
    // Still 64 characters long, so the length rule passes and the letter g at the end is what gets
    // refused.
    const std::string badKey = pairKeyText.substr(0, 63) + "g";
    const std::string keyMessage = errorText([&] {
        PairLink link("127.0.0.1:45000", false, badKey, pairPackage, pairEpoch, pairBegin);
    });
    EXPECT_EQ(keyMessage, "The pair key is not valid.");
    // Looks for the first 16 characters only, so a message that quoted a shortened key would fail
    // as well.
    EXPECT_EQ(keyMessage.find(badKey.substr(0, 16)), std::string::npos);
}

TEST(PairLinkCreationTest, BindingAPortInUseFailsInBothLanguages) {
    // Holds an ephemeral port for the whole test; the endpoint built from it is therefore taken
    // whenever a standby tries to bind.
    ScriptSocket occupant;
    const std::string endpoint = loopbackEndpoint(ntohs(occupant.address().sin_port));
    // The link lives only inside the lambda, so each call is a fresh attempt to construct it and
    // leaves no link behind for the next.
    const auto open = [&] { PairLink link(endpoint, false, pairKeyText, pairPackage, pairEpoch, pairBegin); };
    {
        // The inner block ends the English scope before the Chinese one starts, so the two
        // settings don't overlap.
        LanguageScope english("en");
        EXPECT_EQ(errorText(open), "Could not bind the pair address or port.");
    }
    LanguageScope chinese("zh");
    EXPECT_EQ(errorText(open), "Pair無法綁定指定的私有位址或埠。");
    // The primary never binds: the same address is only its destination.
    EXPECT_EQ(errorText([&] { PairLink link(endpoint, true, pairKeyText, pairPackage, pairEpoch, pairBegin); }),
              "no error");
}

// Both sockets get the same treatment except for the option, so the difference in the stamp comes
// from show_socket_stamp alone.
TEST(PairSocketStampTest, StampsOnlyWhereEnabledAndReportsAnEmptySocket) {
    ScriptSocket plain;
    ScriptSocket stamped;
    ASSERT_TRUE(show_socket_stamp(stamped.fd()));
    ScriptSocket sender;
    std::array<char, 64> buffer{};
    sockaddr_in from{};
    // A value no call should leave behind: finding 0 afterwards proves that the stamp was written,
    // even when nothing was read.
    uint64_t stamp = 99;
    // An empty socket gives -1 at once instead of blocking, which lets a caller read until nothing
    // is left.
    EXPECT_EQ(show_recv_stamped(plain.fd(), buffer.data(), int64_t(buffer.size()), &from, &stamp), -1);
    EXPECT_EQ(stamp, 0u);

    sender.sendBytes("hello", plain.address());
    sender.sendBytes("stamped", stamped.address());
    ASSERT_TRUE(waitReadable(plain.fd()));
    ASSERT_TRUE(waitReadable(stamped.fd()));
    // Set again, because the empty read has already put it to 0 and the next check would otherwise
    // prove nothing.
    stamp = 99;
    EXPECT_EQ(show_recv_stamped(plain.fd(), buffer.data(), int64_t(buffer.size()), &from, &stamp), 5);
    EXPECT_EQ(stamp, 0u) << "no stamp without the option";
    EXPECT_EQ(from.sin_port, sender.address().sin_port);

    // The return value is the datagram's length in bytes, 7 for "stamped"; the buffer is not
    // terminated by the call, so the text is built from that length.
    EXPECT_EQ(show_recv_stamped(stamped.fd(), buffer.data(), int64_t(buffer.size()), &from, &stamp), 7);
    EXPECT_EQ(std::string(buffer.data(), 7), "stamped");
    const uint64_t now = show_host_time();
    EXPECT_NE(stamp, 0u);
    // Must hold before the subtraction below means anything: both values are unsigned, and a stamp
    // later than now would wrap to a huge difference.
    EXPECT_LE(stamp, now);
    EXPECT_LT(now - stamp, 2'000'000'000u) << "the stamp is on the host clock, taken moments ago";
}

TEST(PairLinkExchangeTest, TwoLinksExchangeHeartbeatsAndRepliesOverLoopback) {
    const uint16_t port = freeLoopbackPort();
    PairLink standby(loopbackEndpoint(port), false, pairKeyText, pairPackage, pairEpoch, pairBegin);
    PairLink primary(loopbackEndpoint(port), true, pairKeyText, pairPackage, pairEpoch, pairBegin);
    int64_t position = pairBegin + 48000;
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const uint64_t sentAt = show_host_time();
        primary.send(playingReport(position, sentAt));
        ASSERT_TRUE(standby.transport().receiver().awaitRead(round, 2.0));
        standby.receive(position, pairRate, [&](uint64_t) { return position; });
        // The first heartbeat was sent before the primary heard this
        // standby's challenge: it proves nothing, but it is answered.
        EXPECT_EQ(standby.statistics().verifiedPackets(), round - 1);
        EXPECT_EQ(standby.unansweredPulses(), 1);
        if (round > 1) {
            EXPECT_GE(standby.statistics().lastArrival(), sentAt - 1'000'000)
                << "stamped after it was sent (1 ms of clock slack)";
            EXPECT_LE(standby.statistics().lastArrival(), show_host_time());
        }
        ASSERT_TRUE(primary.transport().receiver().awaitRead(round, 2.0));
        primary.pollStandby();
        EXPECT_EQ(primary.transport().replySequence(), uint64_t(round));
        EXPECT_EQ(primary.transport().answeredChallenge(), standby.transport().challenge());
        position += 720;
        usleep(35000);  // past the reply interval
    }
    EXPECT_EQ(primary.transport().sequence(), 5u);
    EXPECT_EQ(standby.transport().sequence(), 5u);
    EXPECT_EQ(standby.transport().run(), primary.transport().run());
    EXPECT_EQ(standby.takeover().alignedPulseStreak(), 4);
    EXPECT_EQ(primary.standbyState(), PairLink::StandbyState::armed);
    EXPECT_GT(standby.statistics().maximumArrivalGap(), 0.0);
    EXPECT_EQ(standby.transport().sendFailures(), 0);
    EXPECT_EQ(primary.transport().sendFailures(), 0);
}

TEST(PairLinkExchangeTest, ForgedReplayedAndGarbageDatagramsAreCountedButChangeNothing) {
    StandbyBench bench;
    bench.ownPosition = pairBegin + 48000;
    const int64_t at = bench.ownPosition;
    bench.deliver({heartbeatPulse(1, at, at, at), heartbeatPulse(2, at, at, at), heartbeatPulse(3, at, at, at)});
    ASSERT_EQ(bench.link->statistics().verifiedPackets(), 3);
    const auto lastPulse = bench.link->takeover().lastPulse();

    bench.clock.advance(0.05);
    ScriptSocket attacker;
    const sockaddr_in target = loopbackAddress(bench.port);
    attacker.sendPulse(heartbeatPulse(50, at + 99999, at + 99999, at + 99999), target, otherKeyText);
    attacker.sendPulse(stopPulse(51, at), target, otherKeyText);
    attacker.sendBytes("garbage that is long enough to hold a tag and a body", target);
    attacker.sendBytes("x", target);
    attacker.sendBytes(std::string(1400, '\x7f'), target);
    std::string tampered = *sealPairPulse(stopPulse(52, at), keyBytes(pairKeyText));
    tampered.back() = ' ';
    attacker.sendBytes(tampered, target);
    ASSERT_TRUE(awaitDelivered(*bench.link));
    bench.receive();
    EXPECT_EQ(bench.link->receivedPackets(), 9);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 3);
    EXPECT_EQ(bench.link->transport().sequence(), 3u);
    EXPECT_FALSE(bench.link->primaryStopped());
    EXPECT_EQ(bench.link->takeover().lastPulse(), lastPulse);
    EXPECT_EQ(bench.link->takeover().alignedPulseStreak(), 3);
    EXPECT_EQ(bench.link->transport().receiveCounts().unverified, 2) << "forged under another key";
    EXPECT_EQ(bench.link->transport().receiveCounts().junk, 4) << "garbage, too short, too long, misshapen";

    // Replays of authentic old datagrams: taken as late, nothing else.
    bench.primary.sendPulse(heartbeatPulse(2, at, at, at), target);
    bench.primary.sendPulse(stopPulse(3, at), target);
    ASSERT_TRUE(awaitDelivered(*bench.link));
    bench.receive();
    EXPECT_EQ(bench.link->receivedPackets(), 11);
    EXPECT_EQ(bench.link->statistics().verifiedPackets(), 3);
    EXPECT_FALSE(bench.link->primaryStopped());
    EXPECT_EQ(bench.link->takeover().lastPulse(), lastPulse);
    bench.clock.advance(0.1);
    EXPECT_TRUE(bench.link->shouldTakeOver()) << "the forgeries and replays have not kept the primary alive";
}

TEST(PairLinkExchangeTest, EachReceiveReadsUntilTheSocketIsEmpty) {
    StandbyBench bench;
    const int64_t at = bench.ownPosition;
    for (uint64_t sequence = 1; sequence <= 40; ++sequence) {
        PairPulse beat = heartbeatPulse(sequence, at, std::nullopt, std::nullopt);
        beat.challenge = bench.link->transport().challenge();
        bench.primary.sendPulse(beat, loopbackAddress(bench.port));
    }
    ASSERT_TRUE(awaitDelivered(*bench.link));
    bench.receive();
    EXPECT_EQ(bench.link->receivedPackets(), 40);
    EXPECT_EQ(bench.link->transport().sequence(), 40u);
    EXPECT_EQ(bench.link->transport().receiveCounts().queueDrops, 0);
}

// With begin at 96000 and a clock error of -37, playing with a host position gives content 96000 +
// 5100 - 37 = 101063 and host 101100. Without one, content falls back to the position, 101000 - 37
// = 100963, and host stays absent. In the count-in the host position 76000 is used for both fields
// without the correction, and without it both are absent.
TEST(PrimaryHeartbeatTest, ContentAndHostFollowThePlayingAndCountInRules) {
    struct Case {
        const char* name;
        int64_t position;
        std::optional<int64_t> hostPosition;
        std::optional<int64_t> content;
        std::optional<int64_t> host;
    };
    // Not zero, so that a forgotten or a wrongly applied correction changes the expected content.
    const int64_t clockError = -37;
    const Case cases[] = {
        {"playing with a host position", pairBegin + 5000, pairBegin + 5100, pairBegin + 5100 + clockError,
         pairBegin + 5100},
        {"playing without a host position", pairBegin + 5000, std::nullopt, pairBegin + 5000 + clockError,
         std::nullopt},
        {"count-in with a host position", pairBegin, pairBegin - 20000, pairBegin - 20000, pairBegin - 20000},
        {"count-in without a host position", pairBegin, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryBench bench;
        PlaybackReport report = playingReport(c.position, bench.clock.hostTime());
        report.hostPosition = c.hostPosition;
        report.endpoints[0].clockErrorFrames = clockError;
        // In the count-in the difference is 0, which would look like an output that has been
        // handed nothing; 1 keeps the health gate out of this test.
        report.endpoints[0].nextFrame = std::max<int64_t>(c.position - pairBegin, 1);
        bench.link->send(report);
        ASSERT_TRUE(waitReadable(bench.standby.fd()));
        const std::vector<PairPulse> sent = bench.sent();
        ASSERT_EQ(sent.size(), 1u);
        // Compares the whole pulse, so fields outside the table must match as well. The run
        // differs for each link, and the bench has already replaced it with the script's.
        EXPECT_EQ(sent[0], heartbeatPulse(1, c.position, c.content, c.host));
    }
}

// Each case starts from a healthy report that is sent, then spoils exactly one thing in the next.
// The sequence staying at 1 shows that this one condition is enough to hold the heartbeat back.
TEST(PrimaryHeartbeatTest, TheHealthGateHoldsBackHeartbeats) {
    struct Case {
        const char* name;
        // Gets the host time as an argument because the lambdas capture nothing, which is what
        // lets them be stored as plain function pointers.
        void (*spoil)(PlaybackReport&, uint64_t hostNow);
    };
    const Case cases[] = {
        {"the run failed", [](PlaybackReport& r, uint64_t) { r.error = "read failed"; }},
        {"the run finished", [](PlaybackReport& r, uint64_t) { r.finished = true; }},
        {"no outputs", [](PlaybackReport& r, uint64_t) { r.endpoints.clear(); }},
        {"nothing handed to the device yet", [](PlaybackReport& r, uint64_t) { r.endpoints[0].nextFrame = 0; }},
        {"the output never started", [](PlaybackReport& r, uint64_t) { r.endpoints[0].firstHostTime = 0; }},
        {"no callback for 121 ms",
         [](PlaybackReport& r, uint64_t now) { r.endpoints[0].lastHostTime = now - 121'000'000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryBench bench;
        bench.link->send(playingReport(pairBegin + 5000, bench.clock.hostTime()));
        bench.clock.advance(0.2);
        // Built anew after the clock moved: the old report's callback time would be 0.2 s old and
        // would silence the primary in every case.
        PlaybackReport report = playingReport(pairBegin + 6000, bench.clock.hostTime());
        c.spoil(report, bench.clock.hostTime());
        bench.link->send(report);
        EXPECT_EQ(bench.link->transport().sequence(), 1u);
        EXPECT_NEAR(bench.link->statistics().maximumLoopGap(), 0.2, 1e-9) << "the loop gap is measured either way";
        EXPECT_EQ(bench.link->statistics().lastSendCall(), bench.clock.uptime());
    }
}

// Each case sends at 0, 0.5, 0.9 and 1.1 s, with the counters jumping at 0.5 s. What counts is the
// growth within the last second: up to 2400 lost frames (50 ms at 48000) or two malformed buffers
// are tolerated. At 1.1 s the sample from 0 s has aged out and the oldest one left already holds
// the jump, so the growth is 0.
TEST(PrimaryHeartbeatTest, DropoutsWithinOneSecondSilenceThePrimaryUntilTheyAge) {
    struct Case {
        const char* name;
        uint64_t underrun;
        uint64_t malformed;
        bool silenced;
        uint64_t serverDropouts = 0;  // frames the audio server dropped: heard like underruns
    };
    const Case cases[] = {
        {"2400 underrun frames", 2400, 0, false},
        {"2401 underrun frames", 2401, 0, true},
        {"two malformed buffers", 0, 2, false},
        {"three malformed buffers", 0, 3, true},
        {"2401 frames the server dropped", 0, 0, true, 2401},
        {"2400 frames between underruns and server dropouts", 1200, 0, false, 1200},
        {"2401 frames between underruns and server dropouts", 1200, 0, true, 1201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryBench bench;
        PlaybackReport report = playingReport(pairBegin + 5000, bench.clock.hostTime());
        // The counters start above zero to show that totals don't matter: four malformed buffers
        // are already more than the three that silence the primary when they come at once.
        report.endpoints[0].underrunFrames = 1000;
        report.endpoints[0].malformedBuffers = 4;
        report.endpoints[0].serverDropouts = 700;
        bench.link->send(report);
        ASSERT_EQ(bench.link->transport().sequence(), 1u);
        bench.clock.advance(0.5);
        // Refreshed before each send, so that the rule about late callbacks can't be what silences
        // the primary.
        report.endpoints[0].lastHostTime = bench.clock.hostTime();
        report.endpoints[0].underrunFrames += c.underrun;
        report.endpoints[0].malformedBuffers += c.malformed;
        report.endpoints[0].serverDropouts += c.serverDropouts;
        bench.link->send(report);
        EXPECT_EQ(bench.link->transport().sequence(), c.silenced ? 1u : 2u);
        bench.clock.advance(0.4);
        report.endpoints[0].lastHostTime = bench.clock.hostTime();
        bench.link->send(report);
        EXPECT_EQ(bench.link->transport().sequence(), c.silenced ? 1u : 3u)
            << "the sample before the jump is within the second";
        bench.clock.advance(0.2);
        report.endpoints[0].lastHostTime = bench.clock.hostTime();
        bench.link->send(report);
        EXPECT_EQ(bench.link->transport().sequence(), c.silenced ? 2u : 4u)
            << "once it has aged out the primary speaks again";
        // Silenced, the sends at 0 and 1.1 s are neighbours; otherwise the gaps are 0.5, 0.4 and
        // 0.2 s and the first is the largest.
        EXPECT_NEAR(bench.link->statistics().maximumSendGap(), c.silenced ? 1.1 : 0.5, 1e-9);
    }
}

// The position stays at the first frame throughout. Here the primary's life is judged by whether
// the callback count still changes, and the time without a change adds up over calls: 0.1 s
// passes, 0.15 s does not. One new callback lets the next heartbeat out at once.
TEST(PrimaryHeartbeatTest, DuringCountInStalledCallbacksSilenceThePrimary) {
    PrimaryBench bench;
    PlaybackReport report = playingReport(pairBegin, bench.clock.hostTime());
    report.endpoints[0].callbacks = 0;
    bench.link->send(report);
    EXPECT_EQ(bench.link->transport().sequence(), 0u) << "no callback yet";
    report.endpoints[0].callbacks = 5;
    bench.link->send(report);
    EXPECT_EQ(bench.link->transport().sequence(), 1u);
    bench.clock.advance(0.1);
    bench.link->send(report);
    EXPECT_EQ(bench.link->transport().sequence(), 2u) << "0.1 s without a new callback is fine";
    bench.clock.advance(0.05);
    bench.link->send(report);
    EXPECT_EQ(bench.link->transport().sequence(), 2u) << "0.15 s is not";
    report.endpoints[0].callbacks = 6;
    bench.link->send(report);
    EXPECT_EQ(bench.link->transport().sequence(), 3u);
    EXPECT_EQ(bench.link->heartbeatGate().lastCallbacks(), 6u);
}

// Both send and sendStop must do nothing on a standby, yet the call to send is still noted. The
// loop gap stays 0 because the clock never moves here.
TEST(PrimaryHeartbeatTest, AStandbyLinkSendsNothing) {
    StandbyBench bench;
    bench.link->send(playingReport(pairBegin + 5000, bench.clock.hostTime()));
    bench.link->sendStop(pairBegin + 5000);
    EXPECT_EQ(bench.link->transport().sequence(), 0u);
    EXPECT_EQ(bench.link->statistics().lastSendCall(), bench.clock.uptime());
    EXPECT_EQ(bench.link->statistics().maximumLoopGap(), 0.0);
}

} // namespace
} // namespace lumetra

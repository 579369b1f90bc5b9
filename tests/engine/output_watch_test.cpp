// A lost output: the watch that decides it, and the playback run that
// notes it, hands the show to the other output when asked, and rejoins the
// device when it is listed again.
#include "engine/output_watch.h"
#include "engine/playback_run_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace lumetra::testing {
namespace {

// Tests the loss of an output at two levels. OutputWatch gets made-up times from at(), so its time
// limits are checked without waiting. The PlaybackRun tests use fake devices and streams on the
// real host clock: they render the streams by hand, mark one as gone or stop rendering it, and
// then call watchOutputs(), which returns the changes it found together with a report that already
// includes them. The last test covers how the marks of a loss and a rejoin are stored in the
// report's JSON.
uint64_t at(double seconds) { return show_host_plus_seconds(1'000'000'000'000, seconds); }

// One call to the watch and its expected answer; an empty `expected` means that this call reports
// no loss. The callback count is a running total, so an unchanged number means no callback since
// the last look.
struct Look {
    const char* name;
    double when;  // seconds after the watch began
    uint64_t callbacks;
    bool gone;
    std::optional<OutputLossReason> expected;
};

TEST(OutputWatch, DecidesLostForADroppedStreamOrMoreThanTheSilenceLimitWithoutCallbacks) {
    struct Case {
        const char* name;
        std::vector<Look> looks;
    };
    // These times put the silence limit between 0.11 and 0.13 s. With the count stuck at 9 since
    // 0.05, the look at 0.16 passes and the one at 0.18 reports the loss. An output that was never
    // called is measured from the start of the watch, so 0.1 passes and 0.13 does not.
    const Case cases[] = {
        {"callbacks keep coming",
         {{"", 0.05, 9, false, {}}, {"", 0.15, 18, false, {}}, {"", 0.25, 27, false, {}}, {"", 0.35, 36, false, {}}}},
        {"within the silence limit",
         {{"", 0.05, 9, false, {}}, {"", 0.16, 9, false, {}}}},
        {"past the silence limit since the count last moved",
         {{"", 0.05, 9, false, {}}, {"", 0.16, 9, false, {}}, {"", 0.18, 9, false, OutputLossReason::silent},
          {"reported once", 0.5, 9, false, {}}}},
        {"never called after opening",
         {{"", 0.1, 0, false, {}}, {"", 0.13, 0, false, OutputLossReason::silent}}},
        {"dropped by the server at once, callbacks or not",
         {{"", 0.01, 3, true, OutputLossReason::gone}, {"reported once", 0.02, 4, true, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new watch, because a watch remembers that it has reported a loss and
        // stays quiet afterwards.
        OutputWatch watch(at(0));
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.when);
            EXPECT_EQ(watch.look(look.callbacks, look.gone, at(look.when)), look.expected) << look.name;
        }
    }
}

TEST(OutputWatch, ASilentOutputResumesWhenItCallsAgainButADroppedStreamNeverDoes) {
    OutputWatch silent(at(0));
    EXPECT_FALSE(silent.look(5, false, at(0.05)).has_value());
    EXPECT_EQ(silent.look(5, false, at(0.2)), OutputLossReason::silent);
    // Coming back needs a count above the one at the loss: 5 is still the old total, 6 is a new
    // callback.
    EXPECT_FALSE(silent.resumed(5, false, at(0.3))) << "no new callback yet";
    EXPECT_TRUE(silent.resumed(6, false, at(0.4)));
    EXPECT_FALSE(silent.lost());
    EXPECT_FALSE(silent.look(6, false, at(0.45)).has_value()) << "the silence is counted again from the resume";
    // 0.53 is 0.13 s after the resume at 0.4, past the limit again, so the same watch can report a
    // second loss.
    EXPECT_EQ(silent.look(6, false, at(0.53)), OutputLossReason::silent);

    OutputWatch dropped(at(0));
    EXPECT_EQ(dropped.look(5, true, at(0.01)), OutputLossReason::gone);
    // The count has risen from 5 to 9, yet a stream that is gone does not resume. Only restart()
    // clears the loss.
    EXPECT_FALSE(dropped.resumed(9, true, at(0.1)));
    EXPECT_TRUE(dropped.lost());
    dropped.restart(at(1.0));
    EXPECT_FALSE(dropped.lost());
    // After the restart both measures begin anew: a count of 0 is accepted although 5 was seen
    // before, and 0.1 s of silence is counted from 1.0.
    EXPECT_FALSE(dropped.look(0, false, at(1.1)).has_value());
}

// Takes device `id` off the fake's list, as a server whose node went away.
void removeDevice(FakeAudioPlatform& platform, uint32_t id) {
    std::erase_if(platform.devices, [id](const FakeDevice& device) { return device.id == id; });
}

// Renders both outputs of a run at the host clock now.
void renderBoth(const FakeOutputStream& a, const FakeOutputStream& b) {
    renderAt(a, show_host_time());
    renderAt(b, show_host_time());
}

TEST_F(PlaybackRunTest, ADroppedAudibleOutputHandsTheShowToTheOtherOneOnlyWithFailover) {
    // The devices run their own cycles, so either may have been handed
    // further into the show when A goes.
    struct Case {
        const char* name;
        bool failover;
        bool aAhead;
    };
    for (const auto& [name, failover, aAhead] : {Case{"no failover", false, false}, Case{"B ahead", true, false},
                                                 Case{"A ahead", true, true}}) {
        SCOPED_TRACE(name);
        const size_t first = platform.outputs().size();
        PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, 2000);
        FakeOutputStream& a = *platform.outputs()[first];
        const FakeOutputStream& b = *platform.outputs()[first + 1];
        waitForRingFrame(run.ring(), 0);
        renderBoth(a, b);
        EXPECT_TRUE(run.watchOutputs(failover).changes.empty());

        // A's last buffer before it went, and B's latest.
        const uint64_t now = show_host_time();
        renderAt(a, aAhead ? show_host_plus_seconds(now, 0.05) : now, 1024);
        renderAt(b, aAhead ? now : show_host_plus_seconds(now, 0.05), 1024);
        const int64_t aNext = run.report().endpoints.at(0).nextFrame;
        const int64_t bNext = run.report().endpoints.at(1).nextFrame;
        ASSERT_EQ(aNext > bNext, aAhead);
        const int64_t cut = std::max(aNext, bNext);
        a.gone = true;
        // Output A is gone from the server: the device list no longer has it.
        removeDevice(platform, 11);
        if (failover) {
            // The run takes the show over by itself, before the caller's
            // next pass: that pass only tells of it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (show_ring_switch_word(run.ring()) != cut * 2 + 1 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(show_ring_switch_word(run.ring()), cut * 2 + 1) << "B did not take over between the passes";
        }
        const PlaybackRun::OutputLook look = run.watchOutputs(failover);
        const std::vector<OutputChange>& changes = look.changes;
        ASSERT_EQ(changes.size(), 1u);
        const OutputChange& lost = changes[0];
        EXPECT_EQ(lost.kind, OutputChange::Kind::lost);
        EXPECT_EQ(lost.output, 0);
        EXPECT_EQ(lost.deviceName, "Desk A");
        EXPECT_EQ(lost.reason, OutputLossReason::gone);
        // The report handed back with the changes already shows them.
        const PlaybackReport& report = look.report;
        ASSERT_TRUE(report.endpoints.at(0).lost.has_value());
        EXPECT_EQ(*report.endpoints.at(0).lost, lost.mark);
        EXPECT_TRUE(report.endpoints.at(0).isLost());
        EXPECT_FALSE(report.endpoints.at(1).lost.has_value());
        if (failover) {
            EXPECT_EQ(lost.failoverTo, 1);
            EXPECT_EQ(show_ring_switch_word(run.ring()), cut * 2 + 1)
                << "B plays from the first frame neither has handed to its device: none sounds twice";
            EXPECT_EQ(report.cutShowFrame, 2000 + cut);
            waitForRingFrame(run.ring(), cut);
            EXPECT_EQ(run.report().activeOutput, 1) << "B is audible from the cut on";
        } else {
            EXPECT_FALSE(lost.failoverTo.has_value());
            EXPECT_EQ(show_ring_switch_word(run.ring()), 0) << "nothing switches by itself";
            EXPECT_EQ(report.activeOutput, 0);
        }
        EXPECT_TRUE(run.watchOutputs(failover).changes.empty()) << "a loss is told once";
        platform.addDevice(11, "Desk A").channels = 3;
        run.stop();
    }
}

TEST_F(PlaybackRunTest, LosingTheSilentOutputOrOneThatCannotTakeOverSwitchesNothing) {
    PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, 0);
    const FakeOutputStream& a = *platform.outputs()[0];
    FakeOutputStream& b = *platform.outputs()[1];
    waitForRingFrame(run.ring(), 0);
    renderBoth(a, b);
    b.gone = true;
    removeDevice(platform, 12);
    // Failover is allowed here, so an unchanged word shows that losing the silent output is no
    // reason to switch.
    const std::vector<OutputChange> changes = run.watchOutputs(true).changes;
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].output, 1);
    EXPECT_FALSE(changes[0].failoverTo.has_value()) << "B was silent";
    EXPECT_EQ(show_ring_switch_word(run.ring()), 0);

    // A stops calling back too: nothing is left to take over.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::vector<OutputChange> later = run.watchOutputs(true).changes;
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].output, 0);
    EXPECT_EQ(later[0].reason, OutputLossReason::silent);
    // B would be next in line but is already lost, so A's loss names no successor and the word
    // stays at 0.
    EXPECT_FALSE(later[0].failoverTo.has_value());
    EXPECT_EQ(show_ring_switch_word(run.ring()), 0);
}

TEST_F(PlaybackRunTest, ALostOutputRejoinsItsDeviceWhenItIsListedAgainUnderItsName) {
    platform.devices[0].channels = 3;
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 0);
    FakeOutputStream& first = *platform.outputs()[0];
    waitForRingFrame(run.ring(), 0);
    renderAt(first, show_host_time());
    first.gone = true;
    removeDevice(platform, 11);
    ASSERT_EQ(run.watchOutputs(false).changes.size(), 1u);
    EXPECT_EQ(platform.outputs().size(), 1u) << "no stream while the device is missing";

    // The device returns with a new id, as a recreated node does.
    FakeDevice& back = platform.addDevice(21, "Desk A");
    back.channels = 3;
    PlaybackRun::OutputLook look;
    const std::vector<OutputChange>& changes = look.changes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (changes.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        look = run.watchOutputs(false);
    }
    ASSERT_EQ(changes.size(), 1u) << "rejoined within a second";
    ASSERT_TRUE(look.report.endpoints.at(0).rejoined.has_value()) << "the report is taken after the rejoin";
    EXPECT_EQ(*look.report.endpoints.at(0).rejoined, changes[0].mark);
    EXPECT_EQ(changes[0].kind, OutputChange::Kind::rejoined);
    EXPECT_EQ(changes[0].output, 0);
    EXPECT_EQ(changes[0].deviceName, "Desk A");
    ASSERT_EQ(platform.outputs().size(), 2u);
    const FakeOutputStream& second = *platform.outputs()[1];
    EXPECT_EQ(second.device, 21u);
    EXPECT_EQ(second.channels, 3u);
    EXPECT_TRUE(first.stopped) << "the dropped stream is closed";
    EXPECT_FALSE(second.stopped);

    // The new stream plays the show where the host clock is.
    const int64_t now = ringFrameNow(run.ring());
    renderAt(second, show_host_time());
    const PlaybackReport report = run.report();
    EXPECT_NEAR(double(report.endpoints.at(0).nextFrame), double(now + bufferFrames), double(showRate) / 100);
    EXPECT_FALSE(report.endpoints.at(0).isLost());
    ASSERT_TRUE(report.endpoints.at(0).rejoined.has_value());
    EXPECT_EQ(*report.endpoints.at(0).rejoined, changes[0].mark);
    EXPECT_TRUE(run.watchOutputs(false).changes.empty());
    run.stop();
    EXPECT_TRUE(second.stopped);
    EXPECT_EQ(platform.strayStops(), 0);
}

TEST(EndpointReportMarks, LostAndRejoinedAreWrittenOnlyWhenSetAndReadBack) {
    EndpointReport endpoint;
    endpoint.name = "Desk A";
    // An unset mark leaves its key out of the JSON altogether instead of writing a null, and
    // reading such a report back must give an equal endpoint.
    EXPECT_FALSE(endpoint.toJSON().contains("lost"));
    EXPECT_FALSE(endpoint.toJSON().contains("rejoined"));
    EXPECT_EQ(EndpointReport::fromJSON(endpoint.toJSON()), endpoint);
    endpoint.lost = OutputMark{123456789012, 96000};
    EXPECT_EQ(endpoint.toJSON()["lost"], (nlohmann::json{{"hostTime", 123456789012u}, {"showFrame", 96000}}));
    EXPECT_TRUE(endpoint.isLost());
    // The rejoin is 500 000 000 ns and 24000 show frames after the loss. Both marks stay set, so
    // the round trip below must keep the two of them.
    endpoint.rejoined = OutputMark{123956789012, 120000};
    EXPECT_FALSE(endpoint.isLost());
    EXPECT_EQ(EndpointReport::fromJSON(endpoint.toJSON()), endpoint);
}

} // namespace
} // namespace lumetra::testing

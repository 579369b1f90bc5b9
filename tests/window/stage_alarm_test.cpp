// What the window shows when something fails during a show: every failure
// stays in the alarm area until acknowledged, with when it happened; each
// output has a state; the status never says "Playing" while nothing is
// audible; a player that ends on its own says how and where.
#include "stage_fixture.h"

#include "engine/route_mode.h"
#include "entry/stage_event.h"
#include "pair/pair_role.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

constexpr int64_t rate = 48000;

// A report at `seconds` into the show with outputs A (and B), A audible
// unless `active` says otherwise; `aLost` marks A's device gone at that
// moment, `aBack` returned since.
std::string reportAt(double seconds, int64_t active = 0, bool twoOutputs = false, bool aLost = false,
                     bool aBack = false) {
    PlaybackReport report;
    report.position = int64_t(seconds * rate);
    report.totalFrames = 10 * rate;
    report.activeOutput = active;
    report.warmReady = twoOutputs;
    EndpointReport a;
    a.name = "Lumetra Loopback A";
    a.firstHostTime = 1;
    if (aLost) {
        a.lost = OutputMark{2, report.position};
    }
    if (aBack) {
        a.rejoined = OutputMark{3, report.position};
    }
    report.endpoints.push_back(a);
    if (twoOutputs) {
        EndpointReport b;
        b.name = "Lumetra Loopback B";
        b.firstHostTime = 1;
        report.endpoints.push_back(b);
    }
    std::string line = StageEvent::reporting(report).line();
    line.pop_back();
    return "echo '" + line + "'; ";
}

// The stand-in's line for an error event: shell-quoted as a whole.
std::string errorLine(const std::string& text) {
    std::string quoted;
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return "echo '{\"error\":\"" + quoted + "\"}'; ";
}

class StageAlarmTest : public StageTest {
protected:
    // A window playing the stand-in `script` on A (and B), until `done`
    // holds or ten seconds pass.
    std::unique_ptr<StageWindow> play(const std::string& script, bool twoOutputs,
                                      const std::function<bool(StageWindow&)>& done) {
        auto stage = loadedStage("en", fakePlayer(folder_.path(), script), scriptedDevices_);
        stage->setA(deviceID(*stage, loopbackA));
        if (twoOutputs) {
            stage->setB(deviceID(*stage, loopbackB));
        }
        stage->start();
        EXPECT_NE(stage->process(), nullptr) << stage->error().toStdString();
        EXPECT_TRUE(spinUntil([&] { return done(*stage); }, 10s)) << stage->statusText().toStdString();
        return stage;
    }
};

std::vector<std::string> statesOf(StageWindow& stage) {
    std::vector<std::string> states;
    for (const QVariant& state : stage.outputs().states()) {
        states.push_back(state.toMap()["state"].toString().toStdString());
    }
    return states;
}

TEST_F(StageAlarmTest, EveryFailureOfAShowStaysInTheAlarmAreaWithItsMoment) {
    struct Case {
        std::string name;
        std::string script;  // the stand-in player, which then sleeps
        bool twoOutputs;
        std::string alarm;   // a part of the newest alarm
        std::string moment;  // when it happened
        std::vector<std::string> states;  // each output's state after it
        bool playing;        // the status may say "Playing"
    };
    const std::string lostA = "Output A (Lumetra Loopback A) stopped: the device is gone.";
    const std::vector<Case> cases{
        {"the audible output lost, nothing to take over",
         reportAt(1) + "sleep 0.3; " + reportAt(2) + errorLine(lostA) + "sleep 0.3; " +
             reportAt(2.1, 0, false, true) + "sleep 0.3; " + reportAt(2.5, 0, false, true),
         false, "the device is gone", "0:02 in 開場 Opening", {"lost"}, false},
        {"a stem damaged mid-show",
         reportAt(6) + "sleep 0.3; " +
             errorLine("The stem \\\"02/music.wav\\\" is damaged or was changed: it stays silent until it reads "
                       "as verified; every other stem plays on.") +
             "sleep 0.3; " + reportAt(6.4) + "sleep 0.3; " + reportAt(6.8),
         false, "02/music.wav", "0:01 in 終曲 Finale", {"audible"}, true},
        {"failover to B",
         reportAt(3, 0, true) + "sleep 0.3; " +
             errorLine(lostA + " Switched to output B (Lumetra Loopback B) at once.") + reportAt(3.1, 1, true, true) +
             "sleep 0.3; " + reportAt(3.5, 1, true, true),
         true, "Switched to output B", "0:03 in 開場 Opening", {"lost", "audible"}, true},
        {"A back after failover",
         reportAt(3, 0, true) + "sleep 0.3; " +
             errorLine(lostA + " Switched to output B (Lumetra Loopback B) at once.") + reportAt(3.1, 1, true, true) +
             "sleep 0.3; " +
             errorLine("Output A (Lumetra Loopback A) is back, playing at the host clock's position.") +
             reportAt(4, 1, true, true, true) + "sleep 0.3; " + reportAt(4.4, 1, true, true, true),
         true, "is back", "0:03 in 開場 Opening", {"rejoinedStandby", "audible"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = "sleep 0.3; " + c.script + "touch '" + (folder_.path() / "done").string() +
                                   "'; exec sleep 30";
        std::filesystem::remove(folder_.path() / "done");
        const auto stage = play(script, c.twoOutputs, [&](StageWindow&) {
            return std::filesystem::exists(folder_.path() / "done");
        });
        spinUntil([] { return false; }, 400ms);  // the last report read
        ASSERT_NE(stage->process(), nullptr);
        ASSERT_GE(stage->alarms().count(), 1);
        const StageAlarms::Alarm& alarm = stage->alarms().alarms().back();
        EXPECT_NE(alarm.text.find(c.alarm), std::string::npos) << alarm.text;
        EXPECT_EQ(alarm.moment, c.moment);
        EXPECT_EQ(statesOf(*stage), c.states);
        EXPECT_EQ(stage->statusText() == "Playing", c.playing) << stage->statusText().toStdString();
        if (!c.playing) {
            EXPECT_EQ(stage->statusText(), "Nothing is audible: the audible output is lost");
            EXPECT_TRUE(stage->outputs().outputLine().endsWith("(lost: nothing is audible)"));
        }
        // Later good reports leave it; only the operator clears it.
        const int count = stage->alarms().count();
        stage->tick();
        EXPECT_EQ(stage->alarms().count(), count);
        stage->alarms().acknowledge();
        EXPECT_EQ(stage->alarms().count(), 0);
        stage->stop();
    }
}

TEST_F(StageAlarmTest, APlayerThatEndsOnItsOwnSaysHowWhereAndWithWhichLine) {
    struct Case {
        std::string name;
        std::string ending;  // the stand-in's last words
        std::string how;
        std::string line;  // the failure line the alarm quotes; empty: none
    };
    const std::vector<Case> cases{
        {"killed by SIGSEGV", "kill -SEGV $$", "(signal 11 (SIGSEGV)) at 0:04 in 開場 Opening", ""},
        {"silent exit with status 3", "exit 3", "(exit status 3) at 0:04 in 開場 Opening", ""},
        {"a failure line", "echo 'Failed: The disk went away.' >&2; exit 1", "(exit status 1) at 0:04 in 開場 Opening",
         "Failed: The disk went away."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stage = play("sleep 0.3; " + reportAt(4) + "sleep 0.5; " + c.ending, false,
                                [](StageWindow& stage) { return stage.process() == nullptr; });
        ASSERT_EQ(stage->process(), nullptr);
        ASSERT_FALSE(stage->error().isEmpty()) << "never \"Ready\" with nothing said";
        EXPECT_NE(stage->statusText(), "Ready");
        ASSERT_GE(stage->alarms().count(), 1);
        const std::string text = stage->alarms().alarms().back().text;
        EXPECT_NE(text.find("The player ended unexpectedly " + c.how), std::string::npos) << text;
        if (c.line.empty()) {
            EXPECT_NE(text.find("It wrote no failure line."), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("Its last failure line: " + c.line), std::string::npos) << text;
        }
        EXPECT_EQ(stage->endText(), "The player ended at 0:04 in 開場 Opening");
        EXPECT_EQ(stage->resumeText(), "Resume from 開場 Opening, 0:04");
    }
}

TEST_F(StageAlarmTest, AStopShowsWhereItStoppedAndOffersTheTwoDeliberateStarts) {
    for (const char* language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        auto stage = loadedStage(language, fakePlayer(folder_.path(), "sleep 0.3; " + reportAt(7.2) + "exec sleep 30"),
                                 scriptedDevices_);
        stage->setA(deviceID(*stage, loopbackA));
        stage->start();
        ASSERT_TRUE(spinUntil([&] { return stage->hasReport(); }, 10s));
        EXPECT_FALSE(stage->hasEndState());
        stage->stop();
        ASSERT_TRUE(stage->hasEndState());
        if (std::string(language) == "en") {
            EXPECT_EQ(stage->endText(), "Stopped at 0:02 in 終曲 Finale");
            EXPECT_EQ(stage->resumeText(), "Resume from 終曲 Finale, 0:02");
        } else {
            EXPECT_EQ(stage->endText(), "已停止：「終曲 Finale」0:02");
            EXPECT_EQ(stage->resumeText(), "從「終曲 Finale」0:02繼續");
        }
        EXPECT_TRUE(stage->outputs().outputLine().isEmpty()) << "no \"Current output\" after the run";
        // Resume starts the player at the frame where the run stopped.
        std::filesystem::remove(folder_.path() / "arguments");
        std::filesystem::remove(folder_.path() / "arguments.key");
        stage->resume();
        ASSERT_NE(stage->process(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(folder_.path() / "arguments.key"); }, 10s));
        std::ifstream file(folder_.path() / "arguments");
        std::vector<std::string> arguments;
        for (std::string line; std::getline(file, line);) {
            arguments.push_back(line);
        }
        const auto from = std::find(arguments.begin(), arguments.end(), "--from");
        ASSERT_NE(from, arguments.end());
        EXPECT_EQ(*(from + 1), std::to_string(int64_t(7.2 * rate)));
        EXPECT_FALSE(stage->hasEndState());
        stage->stop();
    }
}

TEST_F(StageAlarmTest, RoutingDevicesFailoverAndRoleAreLockedWhileAShowPlays) {
    auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"), scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    const uint a = stage->a();
    stage->setA(deviceID(*stage, loopbackB));
    stage->setB(deviceID(*stage, loopbackB));
    stage->setMode(int(RouteMode::patch));
    stage->setFailover(true);
    stage->pair().setRole(int(PairRole::primary));
    EXPECT_EQ(stage->a(), a);
    EXPECT_EQ(stage->b(), 0u);
    EXPECT_EQ(stage->mode(), int(RouteMode::monitor));
    EXPECT_FALSE(stage->failover());
    EXPECT_EQ(stage->pair().role(), int(PairRole::solo));
    stage->stop();
}

TEST_F(StageAlarmTest, TheTimeOfDayRuns) {
    auto stage = loadedStage("en", {}, scriptedDevices_);
    const QString first = stage->clock().timeOfDay();
    EXPECT_EQ(first.size(), 8);
    EXPECT_TRUE(spinUntil([&] { return stage->clock().timeOfDay() != first; }, 3s)) << "the clock stands still";
}

TEST_F(StageAlarmTest, StartSaysWhyItCannotStart) {
    auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"), scriptedDevices_);
    EXPECT_FALSE(stage->mainEnabled());
    EXPECT_EQ(stage->startReason(), "Choose device A first.");
    stage->setA(deviceID(*stage, loopbackA));
    EXPECT_TRUE(stage->mainEnabled());
    EXPECT_EQ(stage->startReason(), "");
}

} // namespace
} // namespace lumetra

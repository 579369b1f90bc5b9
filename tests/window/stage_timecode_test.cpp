// The timecode in the window: the LTC level is a preference of its own that
// the next start passes to the player, and the clock shows the timecode the
// player reports beside the time of day.
#include "event_loop_fixture.h"
#include "stage_fixture.h"

#include "entry/stage_event.h"
#include "preferences/preferences.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

// The value after `option` in the stand-in's argument lines; empty when the
// option was not passed.
std::string valueOf(const std::vector<std::string>& arguments, const std::string& option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    return found != arguments.end() && found + 1 != arguments.end() ? *(found + 1) : "";
}

class StageTimecodeTest : public StageTest {
protected:
    void SetUp() override {
        StageTest::SetUp();
        Preferences::remove(StageWindow::timecodeLevelPreferenceKey);
    }
    void TearDown() override {
        // Both levels are stored preferences: the tests after these start at
        // the defaults again.
        Preferences::remove(StageWindow::timecodeLevelPreferenceKey);
        Preferences::remove(StageWindow::levelPreferenceKey);
        StageTest::TearDown();
    }

    // The arguments of one start of `stage` on the stand-in, which is then
    // stopped again.
    std::vector<std::string> argumentsOfAStart(StageWindow& stage) {
        std::filesystem::remove(folder_.path() / "arguments");
        stage.start();
        EXPECT_NE(stage.process(), nullptr) << stage.error().toStdString();
        EXPECT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 12; }, 10s));
        std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
        stage.stop();
        return arguments;
    }
};

TEST_F(StageTimecodeTest, TheLtcLevelIsAPreferencePassedToThePlayerAndFixedWhileItPlays) {
    {
        const auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"), scriptedDevices_);
        stage->setA(deviceID(*stage, loopbackA));
        EXPECT_EQ(stage->timecodeLevel(), StageWindow::defaultTimecodeLevel);
        EXPECT_EQ(valueOf(argumentsOfAStart(*stage), "--ltc-level"), "")
            << "the player's own default needs no option";

        const struct {
            int asked, kept;
        } clamps[] = {{-40, -30}, {0, -3}, {-24, -24}};
        for (const auto& c : clamps) {
            SCOPED_TRACE(c.asked);
            stage->setTimecodeLevel(c.asked);
            EXPECT_EQ(stage->timecodeLevel(), c.kept);
        }
        EXPECT_EQ(Preferences::text(StageWindow::timecodeLevelPreferenceKey), "-24");
        stage->setLevel(-50);
        EXPECT_EQ(stage->timecodeLevel(), -24) << "the output level never moves the LTC level";

        stage->start();
        ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 14; }, 10s));
        const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
        EXPECT_EQ(valueOf(arguments, "--ltc-level"), "-24");
        EXPECT_EQ(valueOf(arguments, "--gain"), "-50");
        stage->setTimecodeLevel(-10);
        EXPECT_EQ(stage->timecodeLevel(), -24) << "fixed while a show plays";
        stage->stop();
    }
    // A new window (a restart) plays at the level the operator left; an
    // unreadable one falls back to the default.
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).timecodeLevel(), -24);
    Preferences::setText(StageWindow::timecodeLevelPreferenceKey, "loud");
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).timecodeLevel(), StageWindow::defaultTimecodeLevel);
}

TEST_F(StageTimecodeTest, TheClockShowsTheTimecodeThePlayerReports) {
    const auto reportLine = [](std::optional<std::string> timecode) {
        PlaybackReport report;
        report.position = 2 * rate;
        report.totalFrames = 10 * rate;
        EndpointReport a;
        a.name = loopbackA;
        a.firstHostTime = 1;
        report.endpoints.push_back(a);
        report.timecode = std::move(timecode);
        std::string line = StageEvent::reporting(report).line();
        line.pop_back();
        return "echo '" + line + "'; ";
    };
    struct Case {
        const char* name;
        std::optional<std::string> timecode;
        std::string shown;
    };
    const Case cases[] = {
        {"a show with LTC", "01:00:02:00", "01:00:02:00"},
        {"a show without LTC", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stage =
            loadedStage("en", fakePlayer(folder_.path(), reportLine(c.timecode) + "exec sleep 30"), scriptedDevices_);
        stage->setA(deviceID(*stage, loopbackA));
        stage->start();
        ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return stage->clock().showClock() != ""; }, 10s));
        EXPECT_EQ(stage->clock().timecode().toStdString(), c.shown);
        stage->stop();
    }
}

} // namespace
} // namespace lumetra

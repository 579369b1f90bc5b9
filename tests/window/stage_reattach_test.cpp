// The window is killed (kill -9) in the middle of a show: the player plays
// on, a window started again attaches to it and shows the show where it
// is, and Stop from that window stops it. The first window is a process of
// its own (this program as a window: the window's model and its player
// control, without views); the player is the real one on the private audio
// server's loopback device.
#include "stage_fixture.h"

#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

std::string textOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A process of this test's own, started by the shell, ended by its pid.
struct Spawned {
    pid_t pid = 0;
    ~Spawned() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
        }
    }
};

pid_t spawn(const std::string& command, const std::filesystem::path& pidFile, const std::string& log = "/dev/null") {
    const std::string line = "(" + command + ") >'" + log + "' 2>&1 & echo $! > '" + pidFile.string() + "'";
    if (std::system(line.c_str()) != 0) {
        return 0;
    }
    const std::string pid = textOf(pidFile);
    return pid.empty() ? 0 : pid_t(std::stol(pid));
}

TEST_F(StageTest, AWindowKilledMidShowLeavesThePlayerPlayingAndANewWindowTakesItUp) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // A show long enough to outlive two windows.
    const std::filesystem::path show = folder_.path() / "long show";
    sw::ShowSpec spec{.title = "Long Tour", .sampleRate = rate};
    spec.songs.push_back({.id = "song-1", .title = "Overture", .folder = "01", .frames = 30 * rate,
                          .stems = {{.role = "music", .channels = 2}}});
    spec.songs.push_back({.id = "song-2", .title = "Encore", .folder = "02", .frames = 30 * rate,
                          .stems = {{.role = "music", .channels = 2}}});
    spec.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    (void)sw::writeShow(show, spec);
    const std::string package = std::filesystem::canonical(show).string();

    // The first window: another process, the same window model and player
    // control as the real one, that starts the show and then is killed.
    Spawned window;
    window.pid = spawn("exec '/proc/" + std::to_string(::getpid()) + "/exe' --play-as-window '" + package + "' '" +
                           loopbackA + "'",
                       folder_.path() / "window.pid", (folder_.path() / "window.log").string());
    ASSERT_GT(window.pid, 0);
    ASSERT_TRUE(spinUntil([&] { return playerRunsOn(package); }, 30s))
        << "the first window did not start the show: " << textOf(folder_.path() / "window.log");
    std::this_thread::sleep_for(4s);

    // The window dies; the player does not.
    ASSERT_EQ(::kill(window.pid, SIGKILL), 0);
    window.pid = 0;
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(playerRunsOn(package)) << "the window's death stopped the show";

    // A window started again finds it and shows it where it is.
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    stage.appear({"lumetra"});
    ASSERT_TRUE(stage.attached()) << "no running player was found";
    ASSERT_TRUE(spinUntil([&] { return stage.hasTimeline() && stage.playing(); }, 20s))
        << stage.statusText().toStdString();
    EXPECT_EQ(stage.setlist().title(), "Long Tour");
    EXPECT_EQ(stage.clock().songTitle(), "Overture");
    ASSERT_TRUE(stage.report().has_value());
    EXPECT_GE(stage.report()->position, 5 * rate) << "the show is shown where it is, not from its start";
    EXPECT_EQ(stage.a(), deviceID(stage, loopbackA));
    EXPECT_EQ(stage.statusText(), "Playing");

    stage.stop();
    EXPECT_TRUE(spinUntil([&] { return !playerRunsOn(package); }, 5s)) << "Stop did not stop the player";
    EXPECT_TRUE(stage.endText().startsWith("Stopped at ")) << stage.endText().toStdString();
}

} // namespace
} // namespace lumetra

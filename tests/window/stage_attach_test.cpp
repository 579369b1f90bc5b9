// A window that finds a show already playing takes it up: it connects to
// the player's live-control socket, shows the show where it is with the
// player's own settings, and stops it on a held Stop. Against a stand-in
// player speaking the socket's protocol from a thread of this test.
#include "stage_fixture.h"

#include "entry/stage_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

// A stand-in for a running player's socket: accepts controllers, greets the
// first with `greeting` and then sends a report at 6.5 s into the show every
// 50 ms until it reads "stop", answers a second one with an error line.
class SocketPlayer {
public:
    SocketPlayer(const std::filesystem::path& socket, std::string greeting) : greeting_(std::move(greeting)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socket;
        ::chmod(socket.c_str(), 0600);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketPlayer() {
        done_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] bool stopped() const { return stopped_; }
    [[nodiscard]] int controllers() const { return controllers_; }

private:
    static void write(int fd, const std::string& line) { (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL); }

    void serve() {
        int controller = -1;
        std::string commands;
        while (!done_) {
            const int other = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (other >= 0) {
                ++controllers_;
                if (controller < 0) {
                    controller = other;
                    write(controller, greeting_);
                } else {
                    write(other, "{\"error\":\"Another window controls this show.\"}\n");
                    ::close(other);
                }
            }
            if (controller >= 0) {
                PlaybackReport report;
                report.position = 6 * 48000 + 24000;
                report.totalFrames = 10 * 48000;
                EndpointReport a;
                a.name = "Lumetra Loopback A";
                a.firstHostTime = 1;
                report.endpoints.push_back(a);
                write(controller, StageEvent::reporting(report).line());
                char buffer[256];
                const ssize_t got = ::recv(controller, buffer, sizeof buffer, 0);
                if (got > 0) {
                    commands.append(buffer, size_t(got));
                }
                if (commands.find("stop\n") != std::string::npos && !stopped_) {
                    stopped_ = true;
                    write(controller, "{\"ended\":{\"reason\":\"stop\",\"message\":\"\",\"summary\":{}}}\n");
                    ::close(controller);
                    controller = -1;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        if (controller >= 0) {
            ::close(controller);
        }
    }

    std::string greeting_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<int> controllers_{0};
};

class StageAttachTest : public StageTest {
protected:
    std::filesystem::path socketFolder() {
        const std::filesystem::path folder = runtime_ / "lumetra";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return folder;
    }
    std::string greeting() const {
        return "{\"attached\":{\"package\":\"" + std::filesystem::canonical(package_).string() +
               "\",\"packageID\":\"" + std::string(64, 'a') +
               "\",\"outputA\":\"Lumetra Loopback A\",\"mode\":\"patch\",\"fromFrame\":240000,\"failover\":false,"
               "\"gainDB\":-20,\"pid\":" + std::to_string(::getpid()) + "}}\n";
    }
};

TEST_F(StageAttachTest, AWindowStartedWhileAShowPlaysTakesItUpAndStopsIt) {
    // The running player: alive (this process), in the user's own folder.
    SocketPlayer player(socketFolder() / ("live-" + std::to_string(::getpid()) + ".sock"), greeting());
    StageWindow stage(LUMETRA_EXECUTABLE, scriptedDevices_);
    stage.setLanguage("en");
    stage.appear({"lumetra"});
    ASSERT_TRUE(stage.attached());
    ASSERT_TRUE(spinUntil([&] { return stage.hasTimeline() && stage.playing(); }, 10s)) << stage.statusText().toStdString();
    // Where the show is, and the player's own settings, locked.
    EXPECT_EQ(stage.clock().songTitle(), "終曲 Finale");
    EXPECT_EQ(stage.clock().songElapsed(), "0:01");
    EXPECT_EQ(stage.statusText(), "Playing");
    EXPECT_EQ(stage.mode(), int(RouteMode::patch));
    EXPECT_EQ(stage.a(), deviceID(stage, loopbackA));
    EXPECT_EQ(stage.level(), -20);
    EXPECT_FALSE(stage.settingsEnabled());
    EXPECT_EQ(stage.mainText(), "Hold to Stop");
    // A second window is turned away by the player; this one keeps it.
    {
        StageWindow second(LUMETRA_EXECUTABLE, scriptedDevices_);
        second.appear({"lumetra"});
        ASSERT_TRUE(spinUntil([&] { return second.process() == nullptr; }, 5s));
        EXPECT_EQ(second.error(), "Another window controls this show.");
        EXPECT_FALSE(second.hasEndState());
    }
    EXPECT_TRUE(stage.playing());

    stage.stop();
    ASSERT_TRUE(spinUntil([&] { return player.stopped(); }, 5s)) << "Stop reached the player";
    EXPECT_EQ(stage.process(), nullptr);
    EXPECT_EQ(stage.endText(), "Stopped at 0:01 in 終曲 Finale");
}

TEST_F(StageAttachTest, SocketsOfGonePlayersOrInAnOpenFolderAreLeftAlone) {
    struct Case {
        const char* name;
        std::filesystem::perms folder;
        bool alivePid;
    };
    for (const Case& c : {Case{"a player that has gone", std::filesystem::perms::owner_all, false},
                          Case{"a folder others may enter", std::filesystem::perms::owner_all |
                                                                std::filesystem::perms::group_all |
                                                                std::filesystem::perms::others_all,
                               true}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = socketFolder();
        std::filesystem::permissions(folder, c.folder);
        // A pid that no process has: a child that has ended and been reaped.
        pid_t gone = ::fork();
        if (gone == 0) {
            ::_exit(0);
        }
        ::waitpid(gone, nullptr, 0);
        const pid_t pid = c.alivePid ? ::getpid() : gone;
        {
            SocketPlayer player(folder / ("live-" + std::to_string(pid) + ".sock"), greeting());
            EXPECT_TRUE(LiveAttachment::offers().empty());
            StageWindow stage(LUMETRA_EXECUTABLE, scriptedDevices_);
            stage.appear({"lumetra"});
            EXPECT_FALSE(stage.attached());
            EXPECT_EQ(player.controllers(), 0);
        }
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace lumetra

// OSC remote control end to end: the real player on the private audio
// server's loopback, driven by liblo's own oscsend and watched with its
// oscdump, as a show-control desk would. Skipped when that server does not
// run or the liblo tools are missing.
#include "engine/playback_report.h"
#include "entry/child_process_fixture.h"
#include "support/audio_server.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";
const std::map<std::string, std::optional<std::string>> english{{"QIRAL_SHOW_LANG", "en"}};

sw::ShowSpec twoSongs() {
    sw::ShowSpec show{.title = "OSC", .sampleRate = rate};
    for (int song = 1; song <= 2; ++song) {
        show.songs.push_back({.id = "song-" + std::to_string(song), .title = "Song " + std::to_string(song),
                              .folder = "song" + std::to_string(song), .frames = 4 * rate,
                              .stems = {{.role = "music", .channels = 2}}});
    }
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    return show;
}

// A UDP port free on 127.0.0.1 just now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool haveLibloTools() { return std::system("command -v oscsend >/dev/null && command -v oscdump >/dev/null") == 0; }

void oscsend(int port, const std::string& message) {
    const std::string line = "oscsend 127.0.0.1 " + std::to_string(port) + " " + message;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class AudioServerOsc : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = audioServerMissing({loopbackA})) {
            GTEST_SKIP() << *missing;
        }
        if (!haveLibloTools()) {
            GTEST_SKIP() << "oscsend and oscdump (liblo-tools) are not installed";
        }
        package_ = folder_.path() / "show";
        sw::writeShow(package_, twoSongs());
    }

    // Reads report events until one satisfies `wanted` (within 10 s).
    static std::optional<PlaybackReport> reportWhere(LivePlayer& player,
                                                     const std::function<bool(const PlaybackReport&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = player.nextLine(1s);
            if (!line) {
                continue;
            }
            const nlohmann::json event = nlohmann::json::parse(line->text, nullptr, false);
            if (event.is_object() && event.contains("report")) {
                const PlaybackReport report = PlaybackReport::fromJSON(event["report"]);
                if (wanted(report)) {
                    return report;
                }
            }
        }
        return std::nullopt;
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
};

TEST_F(AudioServerOsc, EachAddressMovesTheShowAndSubscribersHearTheStatus) {
    const int port = freePort();
    const int listen = freePort();
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control", "--osc",
                       "127.0.0.1:" + std::to_string(port)},
                      english);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, [](const PlaybackReport& r) { return r.position > rate / 2; }));

    // oscdump hears what the player sends to the subscriber's port.
    auto dump = std::async(std::launch::async, [listen] {
        std::string heard;
        FILE* pipe = ::popen(("timeout 3 oscdump -L " + std::to_string(listen) + " 2>&1").c_str(), "r");
        char buffer[512];
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            heard += buffer;
        }
        if (pipe != nullptr) {
            ::pclose(pipe);
        }
        return heard;
    });
    std::this_thread::sleep_for(300ms);  // oscdump binds its port
    oscsend(port, "/lumetra/subscribe i " + std::to_string(listen));

    oscsend(port, "/lumetra/goto s song-2");
    const auto jumped = reportWhere(player, [](const PlaybackReport& r) { return r.jumps.size() == 1; });
    ASSERT_TRUE(jumped);
    EXPECT_EQ(jumped->jumps[0].showFrame, 4 * rate);
    EXPECT_TRUE(jumped->jumps[0].cause.starts_with("OSC 127.0.0.1:")) << jumped->jumps[0].cause;
    EXPECT_TRUE(jumped->jumps[0].cause.ends_with(": goto song-2")) << jumped->jumps[0].cause;

    oscsend(port, "/lumetra/goto i 1");
    ASSERT_TRUE(reportWhere(player, [](const PlaybackReport& r) { return r.jumps.size() == 2; }));
    oscsend(port, "/lumetra/next");
    ASSERT_TRUE(reportWhere(player, [](const PlaybackReport& r) { return r.jumps.size() == 3; }));
    oscsend(port, "/lumetra/previous");
    const auto previous = reportWhere(player, [](const PlaybackReport& r) { return r.jumps.size() == 4; });
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->jumps[3].showFrame, 0) << "less than 3 s into song 2: the song before";
    oscsend(port, "/lumetra/hold i 1");
    const auto held = reportWhere(player, [](const PlaybackReport& r) { return r.held; });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->heldAtFrame, 4 * rate);
    oscsend(port, "/lumetra/go");
    ASSERT_TRUE(reportWhere(player, [](const PlaybackReport& r) { return !r.held && r.position > 4 * rate; }));

    oscsend(port, "/lumetra/stop");  // without "confirm": refused
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(reportWhere(player, [](const PlaybackReport&) { return true; })) << "still playing";
    const std::string heard = dump.get();
    EXPECT_NE(heard.find("/lumetra/status issddsiis 2 \"song-2\" \"Song 2\""), std::string::npos) << heard;
    EXPECT_NE(heard.find("/lumetra/reply/subscribe"), std::string::npos) << heard;
    size_t statuses = 0;
    for (size_t at = heard.find("/lumetra/status"); at != std::string::npos; at = heard.find("/lumetra/status", at + 1)) {
        ++statuses;
    }
    EXPECT_GE(statuses, 5u) << heard;
    EXPECT_LE(statuses, 31u) << "at most one status every 100 ms in oscdump's 3 s";

    oscsend(port, "/lumetra/stop s confirm");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(": stop"), std::string::npos) << result.err;
}

TEST_F(AudioServerOsc, ASenderOffTheAllowListMovesNothingAndIsCounted) {
    const int port = freePort();
    // The local machine sends from 127.0.0.1; only 127.0.0.2 is allowed.
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--seconds", "2", "--osc",
                       "127.0.0.1:" + std::to_string(port), "--osc-allow", "127.0.0.2"},
                      english);
    std::this_thread::sleep_for(1s);
    for (const char* message : {"/lumetra/next", "/lumetra/goto s song-2", "/lumetra/stop s confirm"}) {
        oscsend(port, message);
    }
    const ChildResult result = player.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["visitedSongs"], nlohmann::json::array({"song-1"}));
    EXPECT_FALSE(summary["playback"].contains("jumps"));
    EXPECT_FALSE(summary.contains("stoppedBy")) << "the stop from an unknown sender was not obeyed";
    EXPECT_EQ(summary["osc"]["refusedSenders"], 3);
    EXPECT_EQ(summary["osc"]["commands"], 0);
}

} // namespace
} // namespace lumetra

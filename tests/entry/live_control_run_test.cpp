// The live-control channel end to end: the real player runs on the private
// audio server's loopback devices (scripts/audio-server) while the test
// plays the operator window, holding the player's standard input and
// reading its event lines. Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "entry/live_socket_fixture.h"
#include "entry/pair_process_fixture.h"
#include "support/test_files.h"

#include "engine/platform/output_device.h"
#include "engine/playback_report.h"
#include "pair/pair_setup.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";
const std::string loopbackB = "Lumetra Loopback B";
const std::map<std::string, std::optional<std::string>> english{{"QIRAL_SHOW_LANG", "en"}};

// Two five-second songs overlapping by half a second.
sw::ShowSpec liveShow() {
    sw::ShowSpec show{.title = "現場控制 Live Control", .sampleRate = rate};
    const auto stems = [] {
        return std::vector<sw::StemSpec>{
            {.role = "drums", .channels = 1, .format = sw::SampleFormat::int16},
            {.role = "bass", .channels = 2, .format = sw::SampleFormat::int24},
            {.role = "guide", .channels = 1, .format = sw::SampleFormat::int24},
        };
    };
    show.songs.push_back({.id = "song-1", .title = "第一首", .folder = "01 開場", .frames = 5 * rate,
                          .stems = stems()});
    show.songs.push_back({.id = "song-2", .title = "第二首", .folder = "02 終曲", .frames = 5 * rate,
                          .overlapFrames = rate / 2, .stems = stems()});
    show.patch = {{"drums", "FOH", {1}}, {"bass", "FOH", {2, 3}}, {"guide", "IEM", {4}}, {"click", "IEM", {5}}};
    return show;
}

// One event line as the operator window reads it, or nullopt when the line
// is no event: not a JSON object with exactly one of the event keys.
std::optional<nlohmann::json> eventOf(const std::string& line) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    static const std::set<std::string> keys{"report", "error", "openingAudio"};
    if (event.is_discarded() || !event.is_object() || event.size() != 1 || !keys.contains(event.begin().key())) {
        return std::nullopt;
    }
    return event;
}

// Every line of `out` must be a complete event line: no summary, no partial
// line.
void expectOnlyEventLines(const std::string& out) {
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "a partial line ends the output";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(eventOf(line).has_value()) << "not an event line: " << line;
    }
}

// Kilobytes of a /proc/<pid>/status entry such as "VmRSS".
int64_t statusKilobytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return std::stoll(line.substr(key.size() + 1));
        }
    }
    return -1;
}

class AudioServerLiveControl : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = lumetra::testing::audioServerMissing({loopbackA, loopbackB})) {
            GTEST_SKIP() << *missing;
        }
        // The server is shared, and the player refuses a device in use.
        if (!freeWithin({loopbackA, loopbackB}, 60s)) {
            GTEST_SKIP() << "the loopback devices stay in use by another program";
        }
        package_ = folder_.path() / "現場 show";
        sw::writeShow(package_, liveShow());
    }

    // Reads event lines until a report satisfies `wanted` (within `limit`);
    // every line read must be an event. The reports read are kept.
    std::optional<PlaybackReport> reportWhere(LivePlayer& player, const std::function<bool(const PlaybackReport&)>& wanted,
                                              std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = player.nextLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) {
                break;
            }
            const auto event = eventOf(line->text);
            EXPECT_TRUE(event.has_value()) << "not an event line: " << line->text;
            if (!event || !event->contains("report")) {
                continue;
            }
            reports_.push_back(PlaybackReport::fromJSON((*event)["report"]));
            if (wanted(reports_.back())) {
                return reports_.back();
            }
        }
        ADD_FAILURE() << "no such report came";
        return std::nullopt;
    }

    // True once nothing plays on the named devices.
    static bool freeWithin(const std::set<std::string>& names, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::vector<OutputDevice> devices = OutputDevice::outputs();
            const bool busy = std::any_of(devices.begin(), devices.end(),
                                          [&](const OutputDevice& d) { return names.contains(d.name) && d.inUse; });
            if (!busy) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(500ms);
        }
    }

    static bool playing(const PlaybackReport& report) { return report.position > report.showStartFrame; }

    // English, and a runtime folder of the test's own for the socket.
    [[nodiscard]] std::map<std::string, std::optional<std::string>> withRuntime() const {
        auto environment = english;
        environment["XDG_RUNTIME_DIR"] = runtime_.path().string();
        return environment;
    }
    [[nodiscard]] std::filesystem::path socketOf(const LivePlayer& player) const {
        return runtime_.path() / "lumetra" / ("live-" + std::to_string(player.pid()) + ".sock");
    }

    // Socket lines until one has `key` (within `limit`); the others are kept
    // in `seen`.
    static std::optional<nlohmann::json> socketLineWith(LiveSocketClient& client, const std::string& key,
                                                        std::vector<nlohmann::json>& seen,
                                                        std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = client.nextLine(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) {
                break;
            }
            nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
            EXPECT_TRUE(event.is_object() && event.size() == 1) << "not one event: " << *line;
            if (event.is_object() && event.contains(key)) {
                return event[key];
            }
            seen.push_back(std::move(event));
        }
        return std::nullopt;
    }

    TemporaryFolder folder_;
    TemporaryFolder runtime_;
    std::filesystem::path package_;
    std::vector<PlaybackReport> reports_;
};

TEST_F(AudioServerLiveControl, OpeningLineThenReportsAtMostEvery80MillisecondsUntilTheStopLine) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control"}, english);
    const auto first = player.nextLine(20s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, R"({"openingAudio":true})");

    // Two seconds of reports while playing. The report's hostPosition is
    // the host clock at the moment the report was taken, so its steps are
    // the player's own spacing of the lines, whatever the pipe buffered.
    ASSERT_TRUE(reportWhere(player, playing));
    const size_t firstPlaying = reports_.size() - 1;
    ASSERT_TRUE(reportWhere(player, [&](const PlaybackReport& r) {
        return r.position >= reports_[firstPlaying].position + 2 * rate;
    }));
    // 80 ms, less 5 ms for a pass whose report was taken just before the
    // pass checked the time.
    const int64_t leastStep = 75 * rate / 1000;
    int64_t smallestStep = INT64_MAX;
    for (size_t i = firstPlaying + 1; i < reports_.size(); ++i) {
        ASSERT_TRUE(reports_[i].hostPosition && reports_[i - 1].hostPosition);
        smallestStep = std::min(smallestStep, *reports_[i].hostPosition - *reports_[i - 1].hostPosition);
    }
    EXPECT_GE(smallestStep, leastStep) << "frames between two report lines";
    // A reader who keeps up gets them steadily: two seconds hold at least
    // ten of the twenty-five possible.
    EXPECT_GE(reports_.size() - firstPlaying, 11u);
    for (const PlaybackReport& report : reports_) {
        EXPECT_EQ(report.endpoints.size(), 1u);
        EXPECT_FALSE(report.cutShowFrame.has_value());
    }

    // A switch without output B is refused with an error line; playback
    // goes on.
    player.send("switch\n");
    std::optional<std::string> error;
    while (!error) {
        const auto line = player.nextLine(5s);
        ASSERT_TRUE(line.has_value()) << "no error line";
        const auto event = eventOf(line->text);
        ASSERT_TRUE(event.has_value()) << line->text;
        if (event->contains("error")) {
            error = line->text;
        }
    }
    EXPECT_EQ(*error, R"({"error":"Wait until both outputs are warmed up."})");

    player.send("stop\n");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expectOnlyEventLines(result.out);
}

TEST_F(AudioServerLiveControl, SwitchLineCutsToBAndTheStopLineEndsTheRun) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--b", loopbackB, "--live-control"}, english);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    const auto before = reportWhere(player, [](const PlaybackReport& r) {
        return r.warmReady && r.position > r.showStartFrame + rate / 2;
    });
    ASSERT_TRUE(before);
    player.send("switch\n");
    const auto cut = reportWhere(player, [](const PlaybackReport& r) { return r.cutShowFrame.has_value(); });
    ASSERT_TRUE(cut);
    // The cut lies 100 ms beyond the buffers already handed to the devices;
    // a late device callback can leave those a little behind the host-clock
    // position, so the position before the command is the certain low end.
    EXPECT_GT(*cut->cutShowFrame, before->position);
    EXPECT_LT(*cut->cutShowFrame, before->position + rate);
    const auto after = reportWhere(player, [&](const PlaybackReport& r) { return r.position >= *cut->cutShowFrame; });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->cutShowFrame, cut->cutShowFrame);
    EXPECT_EQ(after->activeOutput, 1);
    for (const PlaybackReport& report : reports_) {
        SCOPED_TRACE(report.position);
        EXPECT_EQ(report.activeOutput, report.cutShowFrame && report.position >= *report.cutShowFrame ? 1 : 0);
        EXPECT_EQ(report.endpoints.size(), 2u);
    }

    player.send("stop\n");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expectOnlyEventLines(result.out);
}

// The lines that move the show, as the window or a show-control desk sends
// them: each jump and the hold are in the reports, a line that is no
// command and a refused one come back as error events naming them, and the
// operator notices say who asked for what.
TEST_F(AudioServerLiveControl, NavigationLinesMoveTheShowHoldAtASongsEndAndNameWhatTheyCannotDo) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control"}, english);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    const int64_t song2 = 9 * rate / 2;  // song 2 begins half a second before song 1 ends
    std::vector<std::string> errors;
    // Reads events until a report satisfies `wanted`; error events are kept.
    const auto until = [&](const std::function<bool(const PlaybackReport&)>& wanted) -> std::optional<PlaybackReport> {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = player.nextLine(1s);
            if (!line) {
                continue;
            }
            const auto event = eventOf(line->text);
            EXPECT_TRUE(event.has_value()) << "not an event line: " << line->text;
            if (event && event->contains("error")) {
                errors.push_back((*event)["error"].get<std::string>());
            } else if (event && event->contains("report")) {
                const PlaybackReport report = PlaybackReport::fromJSON((*event)["report"]);
                if (wanted(report)) {
                    return report;
                }
            }
        }
        ADD_FAILURE() << "no such report came";
        return std::nullopt;
    };
    ASSERT_TRUE(until([](const PlaybackReport& r) { return r.position > rate / 2; }));

    player.send("goto song-2\n");
    const auto jumped = until([&](const PlaybackReport& r) { return r.position >= song2; });
    ASSERT_TRUE(jumped);
    ASSERT_EQ(jumped->jumps.size(), 1u);
    EXPECT_EQ(jumped->jumps[0].showFrame, song2);
    EXPECT_EQ(jumped->jumps[0].cause, "standard input: goto song-2");
    EXPECT_LT(jumped->position, song2 + rate / 2) << "it jumped, it did not play through song 1";

    player.send("previous\n");  // less than 3 s into song 2: back to song 1
    const auto back = until([](const PlaybackReport& r) { return r.jumps.size() == 2 && r.position < rate; });
    ASSERT_TRUE(back);
    EXPECT_EQ(back->jumps[1].showFrame, 0);

    player.send("hold\n");
    const auto held = until([](const PlaybackReport& r) { return r.held; });
    ASSERT_TRUE(held);
    EXPECT_EQ(held->heldAtFrame, song2);
    EXPECT_EQ(held->position, song2 - 1) << "waiting at the end of song 1";
    EXPECT_FALSE(held->finished);
    const auto heldSince = std::chrono::steady_clock::now();
    const auto stillHeld = until([&](const PlaybackReport&) { return std::chrono::steady_clock::now() > heldSince + 1s; });
    ASSERT_TRUE(stillHeld);
    EXPECT_TRUE(stillHeld->held) << "the hold lasts until go";
    EXPECT_EQ(stillHeld->endpoints.at(0).underrunFrames, 0u) << "the hold plays silence the ring holds";

    player.send("go\n");
    const auto going = until([&](const PlaybackReport& r) { return !r.held && r.position > song2; });
    ASSERT_TRUE(going);
    ASSERT_EQ(going->jumps.size(), 4u);
    EXPECT_TRUE(going->jumps[2].held);
    EXPECT_EQ(going->jumps[3].showFrame, song2);
    EXPECT_EQ(going->jumps[3].cause, "standard input: go");

    player.send("bogus line\nnext\n");
    ASSERT_TRUE(until([&](const PlaybackReport&) { return errors.size() >= 2; }));
    EXPECT_EQ(errors.at(0), "Unknown command: \u201cbogus line\u201d.");
    EXPECT_EQ(errors.at(1), "This is the last song. There is no next one.");

    player.send("stop\n");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("standard input: goto song-2 → 第二首"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("standard input: hold at the end of 第一首"), std::string::npos) << result.err;
    expectOnlyEventLines(result.out);
}

// The standby of a pair cannot follow a move yet: the primary refuses every
// navigation command by name and plays on where it was.
TEST_F(AudioServerLiveControl, APairsPrimaryRefusesEveryMoveAndPlaysOnWhereItWas) {
    auto environment = english;
    environment["QIRAL_SHOW_PAIR_KEY"] = PairSetup::newPairKey();
    std::ostringstream startUTC;
    startUTC.precision(17);
    startUTC << std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 1.5;
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control", "--primary",
                       "127.0.0.1:" + std::to_string(freeUDPPort()), "--start-utc", startUTC.str()},
                      environment);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    std::vector<std::string> errors;
    const auto until = [&](const std::function<bool(const PlaybackReport&)>& wanted) -> std::optional<PlaybackReport> {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = player.nextLine(1s);
            if (!line) {
                continue;
            }
            const auto event = eventOf(line->text);
            EXPECT_TRUE(event.has_value()) << "not an event line: " << line->text;
            if (event && event->contains("error")) {
                errors.push_back((*event)["error"].get<std::string>());
            } else if (event && event->contains("report")) {
                const PlaybackReport report = PlaybackReport::fromJSON((*event)["report"]);
                if (wanted(report)) {
                    return report;
                }
            }
        }
        ADD_FAILURE() << "no such report came";
        return std::nullopt;
    };
    const auto before = until([](const PlaybackReport& r) { return r.position > rate / 4; });
    ASSERT_TRUE(before);

    const std::vector<std::string> moves{"goto song-2", "next", "previous", "hold", "go", "hold off"};
    for (const std::string& move : moves) {
        player.send(move + "\n");
    }
    const auto after = until([&](const PlaybackReport& r) {
        return errors.size() >= moves.size() && r.position > before->position + rate / 2;
    });
    ASSERT_TRUE(after);
    ASSERT_EQ(errors.size(), moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(moves[i]);
        EXPECT_EQ(errors[i], "A paired show cannot jump or hold yet: the standby cannot follow.");
    }
    EXPECT_TRUE(after->jumps.empty());
    EXPECT_FALSE(after->held);
    EXPECT_LT(after->position, 9 * rate / 2) << "song 2 was not reached: the show played on from where it was";

    player.send("stop\n");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    expectOnlyEventLines(result.out);
}

TEST_F(AudioServerLiveControl, InterruptEndsTheRunWithoutASummary) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control"}, english);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, playing));
    ::kill(player.pid(), SIGINT);
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "");
    expectOnlyEventLines(result.out);
}

TEST_F(AudioServerLiveControl, ReaderThatStopsReadingNeverStallsThePlayer) {
    const std::filesystem::path captures = folder_.path() / "captures";
    // A one-page pipe fills within the first second of unread reports.
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--b", loopbackB, "--cut", "3", "--seconds",
                       "6", "--capture", captures.string(), "--live-control"},
                      english, 4096);
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, playing));

    // Five seconds unread, the cut due in the middle of them.
    std::this_thread::sleep_for(1s);
    const int64_t rssAtOne = statusKilobytes(player.pid(), "VmRSS");
    std::this_thread::sleep_for(4s);
    const int64_t rssAtFive = statusKilobytes(player.pid(), "VmRSS");
    const int64_t peakAtFive = statusKilobytes(player.pid(), "VmHWM");
    ASSERT_GT(rssAtOne, 0);
    EXPECT_LT(rssAtFive - rssAtOne, 4 * 1024) << "kB: the unread reports pile up";
    EXPECT_LT(peakAtFive - rssAtOne, 4 * 1024) << "kB";

    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Event lines, whole ones, then the summary.
    std::istringstream lines(result.out);
    std::string summaryText;
    size_t events = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!summaryText.empty() || !eventOf(line)) {
            summaryText += line + "\n";
        } else {
            ++events;
        }
    }
    // The full pipe took its toll: most of the 75 reports of six seconds
    // were dropped rather than kept for later.
    EXPECT_GT(events, 0u);
    EXPECT_LT(events, 40u) << "the pipe never filled";
    const nlohmann::json summary = nlohmann::json::parse(summaryText, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << result.out;
    // The loop kept its pace while nobody read: the cut came on time. The
    // cut lies 100 ms after the furthest buffer already handed to a device,
    // and a late device callback can leave that buffer a little behind the
    // host-clock position, so only "after 3 s" is certain at the low end.
    ASSERT_TRUE(summary["cutAt"].is_number_integer()) << summary.dump(2);
    EXPECT_GT(summary["cutAt"].get<int64_t>(), 3 * rate);
    EXPECT_LT(summary["cutAt"].get<int64_t>(), 3 * rate + rate / 2);
    EXPECT_GE(summary["playback"]["position"].get<int64_t>(), 6 * rate);
    for (const nlohmann::json& endpoint : summary["playback"]["endpoints"]) {
        EXPECT_EQ(endpoint["underrunFrames"], 0);
    }
    ASSERT_EQ(summary["capture"].size(), 2u);
    for (const nlohmann::json& capture : summary["capture"]) {
        EXPECT_EQ(capture["errors"], 0);
        EXPECT_GT(capture["frames"].get<int64_t>(), 6 * rate);
    }
}

// The notices and the summary of a run as the operator window's pipes got
// them.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The summary after the event lines of `out`; discarded when there is none.
nlohmann::json summaryOf(const std::string& out) {
    std::istringstream lines(out);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        if (!text.empty() || !eventOf(line)) {
            text += line + "\n";
        }
    }
    return nlohmann::json::parse(text, nullptr, false);
}

const std::string windowLeft = "The operator window went away; the show plays on.";
const std::string windowAttached = "An operator window took control of the show.";

TEST_F(AudioServerLiveControl, TheWindowClosingItsInputMidShowLeavesTheShowPlayingToItsEnd) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--seconds", "3", "--live-control"},
                      withRuntime());
    ASSERT_TRUE(player.nextLine(20s).has_value());
    const auto before =
        reportWhere(player, [](const PlaybackReport& r) { return r.position > r.showStartFrame + rate / 2; });
    ASSERT_TRUE(before);
    player.closeInput();
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, windowLeft + "\n") << "one notice, once";
    const nlohmann::json summary = summaryOf(result.out);
    ASSERT_TRUE(summary.is_object()) << result.out;
    EXPECT_GE(summary["playback"]["position"].get<int64_t>(), 3 * rate) << "the show played to the test length";
    ASSERT_TRUE(summary.contains("operatorWindowLeftAtFrame")) << summary.dump(2);
    const int64_t leftAt = summary["operatorWindowLeftAtFrame"].get<int64_t>();
    EXPECT_GE(leftAt, before->position);
    EXPECT_LT(leftAt, before->position + rate) << "recorded when the input ended";
    EXPECT_EQ(summary["liveControlSocket"],
              (nlohmann::json{{"attachedWindows", 0}, {"windowsLeftAtFrames", nlohmann::json::array()},
                              {"refusedOtherUsers", 0}, {"refusedWhileControlled", 0}}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketOf(player))))
        << "the socket goes with the player";
}

TEST_F(AudioServerLiveControl, AWindowThatLeavesBeforeTheShowPlaysStopsItAsAFailure) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--live-control"}, withRuntime());
    player.closeInput();  // before the package has even loaded
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Failed: The operator window went away before the show began (its standard input ended); nothing was "
              "played.\n");
    expectOnlyEventLines(result.out);
}

TEST_F(AudioServerLiveControl, AWindowStartedAgainTakesControlOnTheSocketOneAtATimeAndStopsTheShow) {
    // A socket a killed player left behind, and the folder as a player made it.
    const std::filesystem::path folder = runtime_.path() / "lumetra";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const pid_t endedPlayer = [] {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        return child;
    }();
    const std::filesystem::path stale = folder / ("live-" + std::to_string(endedPlayer) + ".sock");
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(descriptor);
    }

    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--b", loopbackB, "--from",
                       std::to_string(rate), "--live-control"},
                      withRuntime());
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, playing));
    const std::filesystem::path path = socketOf(player);
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << "the socket is offered once the show plays";
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale))) << "the stale socket was removed";

    // While the window that started the player is there, it has the show.
    const auto refusedWith = [](LiveSocketClient& client) {
        const auto line = client.nextLine(5s);
        EXPECT_FALSE(client.nextLine(5s).has_value());
        EXPECT_TRUE(client.closed()) << "the refused connection is closed";
        return line.value_or("");
    };
    const std::string busy = R"({"error":"Another operator window controls this show."})";
    {
        LiveSocketClient early(path);
        ASSERT_TRUE(early.connected());
        EXPECT_EQ(refusedWith(early), busy);
    }
    // Another user is kept out by the folder.
    EXPECT_EQ(connectAsUser(path, 65534, 65534, 200ms).connectError, EACCES);

    // The window dies (all its pipes close); a new one attaches.
    player.abandon();
    std::this_thread::sleep_for(200ms);
    LiveSocketClient window(path);
    ASSERT_TRUE(window.connected());
    const auto first = window.nextLine(5s);
    ASSERT_TRUE(first.has_value());
    const nlohmann::json attached = nlohmann::json::parse(*first, nullptr, false);
    ASSERT_TRUE(attached.is_object() && attached.size() == 1 && attached.contains("attached")) << *first;
    const nlohmann::json expected = {
        {"package", std::filesystem::absolute(package_).string()},
        {"packageID", reports_.back().packageID},
        {"outputA", loopbackA},
        {"outputB", loopbackB},
        {"mode", "monitor"},
        {"fromFrame", rate},
        {"failover", false},
        {"gainDB", -36.0},
        {"pid", player.pid()},
    };
    EXPECT_EQ(attached["attached"], expected);
    EXPECT_EQ(reports_.back().packageID.size(), 64u);

    std::vector<nlohmann::json> seen;
    const auto notice = socketLineWith(window, "notice", seen);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, windowAttached);
    const auto report = socketLineWith(window, "report", seen);
    ASSERT_TRUE(report.has_value());
    EXPECT_GT(PlaybackReport::fromJSON(*report).position, rate);
    {
        LiveSocketClient second(path);
        ASSERT_TRUE(second.connected());
        EXPECT_EQ(refusedWith(second), busy) << "one controller at a time";
    }
    // Commands work as on standard input: a switch once B is warm.
    ASSERT_TRUE(socketLineWith(window, "report", seen, 10s));
    std::optional<PlaybackReport> warm;
    while (!warm) {
        const auto next = socketLineWith(window, "report", seen);
        ASSERT_TRUE(next.has_value());
        if (PlaybackReport::fromJSON(*next).warmReady) {
            warm = PlaybackReport::fromJSON(*next);
        }
    }
    window.send("switch\n");
    std::optional<int64_t> cut;
    while (!cut) {
        const auto next = socketLineWith(window, "report", seen);
        ASSERT_TRUE(next.has_value()) << "no cut reported";
        cut = PlaybackReport::fromJSON(*next).cutShowFrame;
    }
    EXPECT_GT(*cut, warm->position);

    // Stop from the socket ends the run at once.
    const auto stopSent = std::chrono::steady_clock::now();
    window.send("stop\n");
    const auto ended = socketLineWith(window, "ended", seen, 5s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, (nlohmann::json{{"reason", "stop"}}));
    EXPECT_FALSE(window.nextLine(2s).has_value());
    EXPECT_TRUE(window.closed());
    const ChildResult result = player.finish(10s);
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopSent, 5s) << "the stop was obeyed at once";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    for (const nlohmann::json& event : seen) {
        EXPECT_TRUE(event.contains("report") || event.contains("notice")) << event.dump();
    }
}

TEST_F(AudioServerLiveControl, ASocketControllerThatGoesAwayLeavesTheShowPlayingAndTheNextSeesItsEnd) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--seconds", "4", "--live-control"},
                      withRuntime());
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, playing));
    player.closeInput();
    const std::filesystem::path path = socketOf(player);
    std::vector<nlohmann::json> seen;
    int64_t leftAfter = 0;
    {
        // Attaches as soon as the player has seen the first window go.
        std::optional<std::string> first;
        for (int attempt = 0; attempt < 50 && !first; ++attempt) {
            LiveSocketClient crashing(path);
            first = crashing.nextLine(2s);
            if (first && first->starts_with("{\"attached\"")) {
                const auto report = socketLineWith(crashing, "report", seen);
                ASSERT_TRUE(report.has_value());
                leftAfter = (*report)["position"].get<int64_t>();
            } else {
                first.reset();
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(first.has_value()) << "no attachment";
    }  // gone without a word
    std::optional<nlohmann::json> ended;
    std::optional<nlohmann::json> attached;
    for (int attempt = 0; attempt < 50 && !attached; ++attempt) {
        LiveSocketClient next(path);
        const auto line = next.nextLine(2s);
        if (line && line->starts_with("{\"attached\"")) {
            attached = nlohmann::json::parse(*line);
            ended = socketLineWith(next, "ended", seen, 10s);
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(attached.has_value());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ((*ended)["reason"], "end");
    EXPECT_FALSE(ended->contains("message"));
    const nlohmann::json& summary = (*ended)["summary"];
    EXPECT_GE(summary["playback"]["position"].get<int64_t>(), 4 * rate);
    EXPECT_TRUE(summary.contains("operatorWindowLeftAtFrame"));
    EXPECT_EQ(summary["liveControlSocket"]["attachedWindows"], 2);
    ASSERT_EQ(summary["liveControlSocket"]["windowsLeftAtFrames"].size(), 1u);
    EXPECT_GE(summary["liveControlSocket"]["windowsLeftAtFrames"][0].get<int64_t>(), leftAfter);

    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    // Every departure is told once, each attachment too.
    EXPECT_EQ(occurrences(result.err, windowLeft), 2u) << result.err;
    EXPECT_EQ(occurrences(result.err, windowAttached), 2u) << result.err;
    EXPECT_EQ(summaryOf(result.out), summary) << "the same summary on standard output";
}

TEST_F(AudioServerLiveControl, APeerOfAnotherUserIsClosedAtOnceAndNamed) {
    LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--seconds", "3", "--live-control"},
                      withRuntime());
    ASSERT_TRUE(player.nextLine(20s).has_value());
    ASSERT_TRUE(reportWhere(player, playing));
    // Loosened by hand, past the folder's guard, so that only the check of
    // the peer's user is left.
    const std::filesystem::path path = socketOf(player);
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms(0711));
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms(0711));
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    const ForeignConnection foreign = connectAsUser(path, 65534, 65534, 3000ms);
    EXPECT_EQ(foreign.connectError, 0) << std::strerror(foreign.connectError);
    EXPECT_TRUE(foreign.closedByPlayer);
    EXPECT_EQ(foreign.received, "");
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "Refused a live-control connection from user 65534: only the player's own user may control the "
              "show.\n");
    EXPECT_EQ(summaryOf(result.out)["liveControlSocket"]["refusedOtherUsers"], 1);
}

TEST_F(AudioServerLiveControl, TheLastSocketLineSaysHowTheRunEnded) {
    struct Case {
        const char* name;
        std::function<void(LivePlayer&)> end;
        nlohmann::json ending;  // without the summary
        bool summary;
        int status;
    };
    const std::string stem = "01 開場/drums.wav";
    const Case cases[] = {
        {"a stop signal", [](LivePlayer& player) { ::kill(player.pid(), SIGTERM); }, {{"reason", "signal"}}, false,
         0},
        {"a failure after the summary: a stem damaged mid-show",
         [&](LivePlayer&) {
             const auto file = package_ / stem;
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         {{"reason", "failure"}, {"message", "Stems were damaged during the show: " + stem + "."}}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::writeShow(package_, liveShow());
        LivePlayer player({"--run", package_.string(), "--a", loopbackA, "--seconds", "3", "--live-control"},
                          withRuntime());
        ASSERT_TRUE(player.nextLine(20s).has_value());
        ASSERT_TRUE(reportWhere(player, playing));
        player.closeInput();
        std::optional<std::string> first;
        std::unique_ptr<LiveSocketClient> window;
        for (int attempt = 0; attempt < 50 && !first; ++attempt) {
            window = std::make_unique<LiveSocketClient>(socketOf(player));
            first = window->nextLine(2s);
            if (!first || !first->starts_with("{\"attached\"")) {
                first.reset();
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(first.has_value()) << "no attachment";
        c.end(player);
        std::vector<nlohmann::json> seen;
        auto ended = socketLineWith(*window, "ended", seen, 15s);
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->contains("summary"), c.summary) << ended->dump();
        if (c.summary) {
            EXPECT_EQ((*ended)["summary"]["damagedFiles"], nlohmann::json::array({stem}));
        }
        ended->erase("summary");
        EXPECT_EQ(*ended, c.ending);
        EXPECT_FALSE(window->nextLine(2s).has_value());
        EXPECT_TRUE(window->closed());
        const ChildResult result = player.finish();
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketOf(player))))
            << "the socket goes on every way out";
        std::filesystem::remove_all(package_);
    }
}

TEST(LiveControlInput, AStandardInputThatCarriesNoCommandsIsRefusedBeforeAnythingPlays) {
    TemporaryFolder folder;
    const std::string file = (folder.path() / "commands.txt").string();
    std::ofstream(file) << "stop\n";
    struct Case {
        const char* name;
        std::string input;
        std::string language;
        std::string message;
    };
    const std::string english =
        "Failed: --live-control needs a standard input that can carry commands (a pipe, a socket or a terminal), "
        "but standard input is ";
    const std::string englishEnd = ": no stop or switch from an operator window could reach the player. Start it "
                                   "from the operator window, or leave out --live-control.\n";
    const Case cases[] = {
        {"/dev/null, as systemd gives", "/dev/null", "en", english + "a device such as /dev/null" + englishEnd},
        {"a file", file, "en", english + "a file" + englishEnd},
        {"/dev/null in Chinese", "/dev/null", "zh",
         "失敗：--live-control需要能送來指令的標準輸入（管線、socket或終端機），但標準輸入是/dev/null之類的裝置：操作視窗的"
         "stop與switch無法送達播放器。請由操作視窗啟動，或不要加--live-control。\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal comes before the package is read: this one does not exist.
        const ChildResult result = runLumetra({"--run", (folder.path() / "no show").string(), "--a", "any",
                                               "--live-control"},
                                              {{"QIRAL_SHOW_LANG", c.language}}, false, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
    // Without --live-control such an input is what a plain run always had.
    const ChildResult plain = runLumetra({"--run", (folder.path() / "no show").string(), "--a", "any"},
                                         {{"QIRAL_SHOW_LANG", "en"}}, false, "/dev/null");
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.find("--live-control"), std::string::npos) << plain.err;
}

} // namespace
} // namespace lumetra

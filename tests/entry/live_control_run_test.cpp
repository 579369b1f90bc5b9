// The live-control channel end to end: the real player runs on the private
// audio server's loopback devices (scripts/audio-server) while the test
// plays the operator window, holding the player's standard input and
// reading its event lines. Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "support/test_files.h"

#include "engine/platform/output_device.h"
#include "engine/playback_report.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <sys/stat.h>
#include <thread>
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

    TemporaryFolder folder_;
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

TEST_F(AudioServerLiveControl, SwitchLineCutsToBAndClosingTheInputStops) {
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

    player.closeInput();
    const ChildResult result = player.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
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

} // namespace
} // namespace lumetra

// Two players as primary and standby on one machine: the primary on
// loopback A, the standby on loopback B of the private audio server
// (scripts/audio-server), paired over 127.0.0.1, both recording their
// output with --capture. Skipped when that server does not run.
#include "entry/pair_process_fixture.h"
#include "entry/test_device_fixture.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "pair/pair_setup.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";
const std::string loopbackB = "Lumetra Loopback B";
// The players start this long after they are launched: enough for both to
// load and open their devices, short enough that the recorders (test
// length + 3 s) still hold the whole test.
constexpr double leadSeconds = 2.5;

// Two songs of four seconds; the FOH stems make the preview sound throughout.
sw::ShowSpec pairShow() {
    sw::ShowSpec show{.title = "雙機 Pair", .sampleRate = rate};
    const auto stems = [] {
        return std::vector<sw::StemSpec>{
            {.role = "drums", .channels = 1, .format = sw::SampleFormat::int16},
            {.role = "bass", .channels = 2, .format = sw::SampleFormat::int24},
        };
    };
    show.songs.push_back({.id = "song-1", .title = "一", .folder = "01", .frames = 4 * rate, .stems = stems()});
    show.songs.push_back({.id = "song-2", .title = "二", .folder = "02", .frames = 4 * rate, .stems = stems()});
    show.patch = {{"drums", "FOH", {1}}, {"bass", "FOH", {2, 3}}, {"click", "IEM", {4}}};
    return show;
}

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void sleepUntilWall(double wall) {
    const double left = wall - wallClock();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

// The last sounding frame that follows more than `quiet` silent frames,
// after the recording first sounded; -1 when none.
int64_t lastSoundingAgainAfter(const Frames& recording, int64_t quiet) {
    int64_t found = -1;
    int64_t silentRun = 0;
    for (int64_t k = std::max<int64_t>(firstSounding(recording, 0), 0); k < frameCount(recording); ++k) {
        if (!sounding(recording, k)) {
            ++silentRun;
            continue;
        }
        if (silentRun > quiet) {
            found = k;
        }
        silentRun = 0;
    }
    return found;
}

nlohmann::json summaryOf(const ChildResult& result) {
    nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << "standard output:\n" << result.out << "\nstandard error:\n" << result.err;
    return summary.is_discarded() ? nlohmann::json::object() : summary;
}

// The notices a player wrote, one per line.
std::vector<std::string> noticesOf(const ChildResult& result) {
    std::vector<std::string> lines;
    std::istringstream text(result.err);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool said(const ChildResult& result, const std::string& notice) {
    const std::vector<std::string> lines = noticesOf(result);
    return std::find(lines.begin(), lines.end(), notice) != lines.end();
}

// One attempt's pair: a fresh port and start time, capture folders of
// their own.
struct Pair {
    std::string endpoint;
    double startUTC = 0;
    std::filesystem::path primaryCapture;
    std::filesystem::path standbyCapture;
};

std::string startText(const Pair& pair) {
    std::ostringstream text;
    text.precision(17);
    text << pair.startUTC;
    return text.str();
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

class AudioServerPair : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = lumetra::testing::audioServerMissing({loopbackA, loopbackB})) {
            GTEST_SKIP() << *missing;
        }
        package_ = folder_.path() / "雙機 show";
        sw::writeShow(package_, pairShow());
        const PlaybackTimeline timeline = PlaybackTimeline::load(package_);
        expected_ = lumetra::testing::previewTimesGain(timeline, -36);
        key_ = PairSetup::newPairKey();
    }


    Pair newPair(const std::string& name) {
        ++attempts_;
        const std::string tag = name + " " + std::to_string(attempts_);
        return Pair{"127.0.0.1:" + std::to_string(freeUDPPort()), wallClock() + leadSeconds,
                    folder_.path() / ("primary " + tag), folder_.path() / ("standby " + tag)};
    }

    std::unique_ptr<PlayerProcess> startPrimary(const Pair& pair, double seconds) {
        return start({"--run", package_.string(), "--a", loopbackA, "--primary", pair.endpoint, "--start-utc",
                      startText(pair), "--capture", pair.primaryCapture.string(), "--seconds", secondsText(seconds)});
    }

    // A player with the pair key, its notices in `language`.
    std::unique_ptr<PlayerProcess> start(const std::vector<std::string>& arguments,
                                         const std::string& language = "en") {
        return std::make_unique<PlayerProcess>(
            arguments, std::map<std::string, std::optional<std::string>>{{"QIRAL_SHOW_PAIR_KEY", key_},
                                                                          {"QIRAL_SHOW_LANG", language}});
    }

    std::unique_ptr<PlayerProcess> startStandby(const Pair& pair, double seconds,
                                                std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--run",       package_.string(), "--a",           loopbackB,
                                           "--standby",   pair.endpoint,     "--start-utc",   startText(pair),
                                           "--capture",   pair.standbyCapture.string(), "--seconds",
                                           secondsText(seconds)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return start(arguments);
    }

    // Show frame the primary presents at wall-clock `wall` (it plays from
    // frame 0 at the shared start).
    static int64_t showFrameAt(const Pair& pair, double wall) {
        return int64_t(std::llround((wall - pair.startUTC) * double(rate)));
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    Frames expected_;
    std::string key_;

private:
    int attempts_ = 0;
};

// A standby that took over and stays silent this long is reclaimed.
constexpr double reclaimLimitSeconds = 0.5;

const std::string tookOverNotice = "The primary went silent. The standby took over.";
const std::string primaryStoppedNotice = "The primary stopped normally. The standby does not take over.";
const std::string playsAgainNotice = "The standby that took over stopped answering. This machine plays again.";
const std::string mutedNotice = "The standby took over. This machine is muted.";

TEST_F(AudioServerPair, StandbyTakesOverAKilledPrimaryBitExactlyAtTheShowPosition) {
    retryWhileGaps([&](int) {
        const Pair pair = newPair("kill primary");
        auto primary = startPrimary(pair, 6);
        auto standby = startStandby(pair, 6);
        const double killWall = pair.startUTC + 2.5;
        sleepUntilWall(killWall);
        primary->signal(SIGKILL);
        const double killedAt = wallClock();
        const uint64_t killedAtHost = show_host_time();
        const ChildResult primaryResult = primary->finish();
        const ChildResult result = standby->finish();
        EXPECT_EQ(primaryResult.signal, SIGKILL);
        EXPECT_EQ(result.status, 0) << result.err;
        nlohmann::json summary = summaryOf(result);
        if (HasFailure()) {
            return Match::wrong;
        }
        nlohmann::json link = summary["pair"];
        EXPECT_EQ(link.size(), 48u) << link.dump(2);
        EXPECT_EQ(link["role"], "standby");
        EXPECT_EQ(link["revision"], 7);
        EXPECT_EQ(link["primaryRevision"], 7);
        EXPECT_FALSE(link["primaryStopped"].get<bool>());
        EXPECT_FALSE(summary.contains("stoppedBy"));
        EXPECT_TRUE(said(result, tookOverNotice)) << result.err;
        EXPECT_TRUE(link["takeoverFrame"].is_number_integer()) << link.dump(2);
        if (HasFailure()) {
            return Match::wrong;
        }
        const int64_t takeover = link["takeoverFrame"].get<int64_t>();
        EXPECT_TRUE(link["beforeTakeoverSignalFrames"].is_number_integer());
        EXPECT_EQ(link["beforeTakeoverSignalFrames"], 0) << "the standby was silent before it took over";

        // The show time between the primary's last frame and the standby's
        // first: the frame it took over at against the primary's position
        // when it was killed.
        const int64_t lastPrimaryFrame = showFrameAt(pair, killedAt);
        const double gap = double(takeover - lastPrimaryFrame) / double(rate);
        std::cout << "[ figure   ] takeover gap " << gap * 1000 << " ms (primary killed at show frame "
                  << lastPrimaryFrame << ", standby took over at " << takeover << ")\n";
        RecordProperty("takeoverGapMilliseconds", std::to_string(gap * 1000));
        EXPECT_GT(gap, 0.0) << "the standby cannot start before the primary fell silent";
        EXPECT_LE(gap, 0.5);

        // Its recording: silence, then the show from the takeover frame on.
        const Frames recording = readCapture(pair.standbyCapture / "input-0.f32");
        const int64_t first = firstSounding(recording, 0);
        EXPECT_GE(first, 0) << "the standby never sounded";
        if (first < 0) {
            return Match::wrong;
        }
        // Its recorder is stamped with the host time of its first frame:
        // the standby's first audible frame on the clock the test killed by.
        const uint64_t firstHost = summary["capture"][0]["firstHost"].get<uint64_t>();
        const double audibleGap = hostSeconds(killedAtHost, firstHost) + double(first) / double(rate);
        std::cout << "[ figure   ] standby first audible " << audibleGap * 1000
                  << " ms after the primary was killed (host clock, its own recording)\n";
        RecordProperty("takeoverAudibleMilliseconds", std::to_string(audibleGap * 1000));
        const int64_t until = std::min<int64_t>(takeover + 2 * rate, int64_t(expected_.size() / 2));
        return holdsShowFrom(recording, first, expected_, takeover, until);
    });
}

// The last sounding frame of a recording; -1 when it never sounds.
int64_t lastSounding(const Frames& recording) {
    for (int64_t k = frameCount(recording) - 1; k >= 0; --k) {
        if (sounding(recording, k)) {
            return k;
        }
    }
    return -1;
}

// The standby's own machine: a second private audio server
// (LUMETRA_STANDBY_AUDIO_DIR, scripts/test starts it), so that each player
// runs its graph at the cycle it asks for.
std::optional<std::string> standbyServerFolder() {
    const char* named = std::getenv("LUMETRA_STANDBY_AUDIO_DIR");
    if (named == nullptr || *named == '\0' || !std::filesystem::exists(std::string(named) + "/pipewire-0")) {
        return std::nullopt;
    }
    return std::string(named);
}

// The audible gap of a takeover as the audience hears it: from the last
// frame the killed primary's output presented (a recorder of the test's own
// on that device) to the first frame the standby's output presented (its
// own recording on its own server), both on the host clock. Reported as a
// figure (bench/pair-takeover takes the median of five); checked only for
// what must hold: the standby sounds after the primary, never with it, and
// from its takeover frame on bit-exactly.
TEST_F(AudioServerPair, TakeoverGapFromThePrimarysLastPresentedFrameToTheStandbysFirst) {
    const std::optional<std::string> standbyServer = standbyServerFolder();
    if (!standbyServer) {
        GTEST_SKIP() << "no second audio server (LUMETRA_STANDBY_AUDIO_DIR) for the standby's machine";
    }
    retryWhileGaps([&](int) {
        const Pair pair = newPair("takeover gap");
        auto primary = startPrimary(pair, 6);
        auto standby = std::make_unique<PlayerProcess>(
            std::vector<std::string>{"--run", package_.string(), "--a", loopbackA, "--standby", pair.endpoint,
                                     "--start-utc", startText(pair), "--capture", pair.standbyCapture.string(),
                                     "--seconds", "6"},
            std::map<std::string, std::optional<std::string>>{{"QIRAL_SHOW_PAIR_KEY", key_},
                                                              {"QIRAL_SHOW_LANG", "en"},
                                                              {"PIPEWIRE_RUNTIME_DIR", *standbyServer},
                                                              {"XDG_RUNTIME_DIR", *standbyServer}});
        // Once the primary has passed its start-up checks, the test listens to its output.
        sleepUntilWall(pair.startUTC - 0.8);
        DeviceRecorder listener(loopbackA, 8);
        sleepUntilWall(pair.startUTC + 2.5);
        primary->signal(SIGKILL);
        const ChildResult primaryResult = primary->finish();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const Frames heard = listener.stop();
        const ChildResult result = standby->finish();
        EXPECT_EQ(primaryResult.signal, SIGKILL);
        EXPECT_EQ(result.status, 0) << result.err;
        nlohmann::json summary = summaryOf(result);
        if (HasFailure()) {
            return Match::wrong;
        }
        EXPECT_TRUE(summary["pair"]["takeoverFrame"].is_number_integer()) << summary.dump(2);
        const Frames recording = readCapture(pair.standbyCapture / "input-0.f32");
        const int64_t first = firstSounding(recording, 0);
        const int64_t last = lastSounding(heard);
        EXPECT_GE(first, 0) << "the standby never sounded";
        EXPECT_GE(last, 0) << "the primary's output never sounded";
        if (HasFailure()) {
            return Match::wrong;
        }
        const uint64_t standbyFirstHost = summary["capture"][0]["firstHost"].get<uint64_t>();
        const double gap = hostSeconds(listener.firstHost(), standbyFirstHost) + double(first) / double(rate) -
                           double(last) / double(rate);
        std::cout << "[ figure   ] takeover gap from the primary's last presented frame to the standby's first: "
                  << gap * 1000 << " ms\n";
        RecordProperty("takeoverPresentedGapMilliseconds", std::to_string(gap * 1000));
        EXPECT_GT(gap, 0.0) << "both machines were audible at once";
        const int64_t takeover = summary["pair"]["takeoverFrame"].get<int64_t>();
        const int64_t until = std::min<int64_t>(takeover + rate, int64_t(expected_.size() / 2));
        return holdsShowFrom(recording, first, expected_, takeover, until);
    });
}

TEST_F(AudioServerPair, StandbyOfAPrimaryThatStopsNormallyEndsStoppedByThePrimaryAndNeverSounds) {
    const Pair pair = newPair("stop primary");
    auto primary = startPrimary(pair, 6);
    auto standby = startStandby(pair, 6);
    sleepUntilWall(pair.startUTC + 2.0);
    primary->signal(SIGINT);
    const ChildResult primaryResult = primary->finish();
    const ChildResult result = standby->finish();
    EXPECT_EQ(primaryResult.status, 0) << primaryResult.err;
    EXPECT_EQ(result.status, 0) << result.err;
    nlohmann::json primarySummary = summaryOf(primaryResult);
    nlohmann::json summary = summaryOf(result);
    if (HasFailure()) {
        return;
    }
    EXPECT_EQ(primarySummary.value("stoppedBy", ""), "operator");
    EXPECT_EQ(primarySummary["pair"]["role"], "primary");
    EXPECT_EQ(primarySummary["pair"]["standbyState"], "armed") << "the standby was aligned when the primary stopped";
    EXPECT_EQ(summary.value("stoppedBy", ""), "primary");
    EXPECT_TRUE(summary["pair"]["primaryStopped"].get<bool>());
    EXPECT_TRUE(summary["pair"]["takeoverFrame"].is_null());
    EXPECT_TRUE(said(result, primaryStoppedNotice)) << result.err;
    EXPECT_FALSE(said(result, tookOverNotice)) << result.err;

    const Frames recording = readCapture(pair.standbyCapture / "input-0.f32");
    EXPECT_GT(frameCount(recording), rate) << "the standby recorded while the show ran";
    EXPECT_EQ(firstSounding(recording, 0), -1) << "the standby sounded";
}

TEST_F(AudioServerPair, PrimaryPlaysAgainBitExactlyWhenTheStandbyThatTookOverIsKilled) {
    retryWhileGaps([&](int) {
        const Pair pair = newPair("kill standby");
        auto primary = startPrimary(pair, 7);
        auto standby = startStandby(pair, 7);
        // Once both have passed their start-up checks (a recorder makes the
        // device busy), the test listens to output A itself.
        sleepUntilWall(pair.startUTC - 0.8);
        DeviceRecorder listener(loopbackA, 12);
        // A frozen primary sends nothing: the standby takes over. Thawed, it
        // hears the standby's "took-over" replies and mutes itself.
        sleepUntilWall(pair.startUTC + 1.5);
        primary->signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        primary->signal(SIGCONT);
        sleepUntilWall(pair.startUTC + 3.5);
        standby->signal(SIGKILL);
        const uint64_t killedAt = show_host_time();
        const ChildResult standbyResult = standby->finish();
        const ChildResult result = primary->finish();
        const Frames heard = listener.stop();
        EXPECT_EQ(standbyResult.signal, SIGKILL);
        EXPECT_TRUE(said(standbyResult, tookOverNotice)) << standbyResult.err;
        EXPECT_EQ(result.status, 0) << result.err;
        nlohmann::json summary = summaryOf(result);
        if (HasFailure()) {
            return Match::wrong;
        }
        nlohmann::json link = summary["pair"];
        EXPECT_EQ(link.size(), 48u);
        EXPECT_EQ(link["role"], "primary");
        EXPECT_TRUE(link["standbyTakeoverFrame"].is_number_integer()) << link.dump(2);
        EXPECT_TRUE(link["yieldedFrame"].is_number_integer()) << link.dump(2);
        EXPECT_EQ(link["reclaims"], 1) << link.dump(2);
        EXPECT_EQ(link["reclaimFrames"].size(), 1u);
        EXPECT_FALSE(link["standbyEnded"].get<bool>());
        EXPECT_TRUE(said(result, mutedNotice)) << result.err;
        EXPECT_TRUE(said(result, playsAgainNotice)) << result.err;
        if (HasFailure()) {
            return Match::wrong;
        }
        const int64_t yielded = link["yieldedFrame"].get<int64_t>();
        const int64_t reclaimed = link["reclaimFrames"][0].get<int64_t>();
        EXPECT_LT(yielded, reclaimed);

        // When output A sounded again, on the host clock the standby was
        // killed by.
        // The freeze silenced output A too; the muted stretch is the last one.
        const int64_t again = lastSoundingAgainAfter(heard, rate / 4);
        EXPECT_GE(again, 0) << "output A never sounded again after its muted stretch";
        if (again < 0) {
            return Match::wrong;
        }
        const double delay = hostSeconds(killedAt, listener.firstHost()) + double(again) / double(rate);
        std::cout << "[ figure   ] output A sounds again " << delay * 1000
                  << " ms after the standby was killed (yielded at show frame " << yielded << ", plays again at "
                  << reclaimed << ")\n";
        RecordProperty("reclaimDelayMilliseconds", std::to_string(delay * 1000));
        // The standby's last reply may have left up to a reply interval and a
        // loop pass before it was killed.
        EXPECT_GT(delay, reclaimLimitSeconds - 0.1) << "the primary reclaimed from a standby that still answered";
        EXPECT_LE(delay, reclaimLimitSeconds + 0.25) << "the reclaim limit, a loop pass and the output's lead";

        // Output A from the muted stretch on: the show again from the reclaim
        // frame, bit-exact.
        const int64_t until = std::min<int64_t>(reclaimed + rate, int64_t(expected_.size() / 2));
        const Match match = holdsShowFrom(heard, again, expected_, reclaimed, until);
        // The primary's own recorder was frozen with it; what it holds is
        // reported, not judged.
        const Frames recording = readCapture(pair.primaryCapture / "input-0.f32");
        const int64_t resumed = lastSoundingAgainAfter(recording, rate / 4);
        int64_t exactFrames = 0;
        while (resumed >= 0 && resumed + exactFrames < frameCount(recording) && reclaimed + exactFrames < until &&
               sameFrame(recording, resumed + exactFrames, expected_, reclaimed + exactFrames)) {
            ++exactFrames;
        }
        std::cout << "[ info     ] the primary's own recording holds " << exactFrames
                  << " bit-exact frames from the reclaim frame on\n";
        return match;
    });
}

TEST_F(AudioServerPair, StandbyWithAClockOffsetFollowsOntoThePrimarysPosition) {
    const Pair pair = newPair("offset");
    auto primary = startPrimary(pair, 6);
    // Its test length outlasts the primary's: the primary's stop ends it.
    auto standby = startStandby(pair, 7, {"--clock-offset", "0.05"});
    const ChildResult primaryResult = primary->finish();
    const ChildResult result = standby->finish();
    EXPECT_EQ(primaryResult.status, 0) << primaryResult.err;
    EXPECT_EQ(result.status, 0) << result.err;
    nlohmann::json summary = summaryOf(result);
    if (HasFailure()) {
        return;
    }
    EXPECT_TRUE(summary.contains("pair")) << result.out;
    if (HasFailure()) {
        return;
    }
    nlohmann::json link = summary["pair"];
    std::cout << "[ figure   ] clock offset 0.05 s: followSteps " << link["followSteps"] << ", followTotalFrames "
              << link["followTotalFrames"] << ", relocks " << link["relocks"] << ", lastRelockFrames "
              << link["lastRelockFrames"] << ", lastFollowResidualFrames " << link["lastFollowResidualFrames"]
              << ", primaryPositionOffsetFrames " << link["primaryPositionOffsetFrames"] << "\n";
    RecordProperty("followTotalFrames", link["followTotalFrames"].dump());
    RecordProperty("lastFollowResidualFrames", link["lastFollowResidualFrames"].dump());
    EXPECT_DOUBLE_EQ(link["clockOffsetSeconds"].get<double>(), 0.05);
    EXPECT_GE(link["followSteps"].get<int64_t>(), 1);
    // Starting 50 ms late, the standby must move about 2400 frames later.
    // Within 25 ms: the heartbeats cross a virtual machine that stalls.
    EXPECT_NEAR(link["followTotalFrames"].get<double>(), 0.05 * double(rate), double(rate) / 40);
    EXPECT_TRUE(link["lastFollowResidualFrames"].is_number_integer());
    // The last correction is small: a few quanta of heartbeat timing noise
    // from the same stalling machine, never the offset itself again.
    EXPECT_LE(std::llabs(link["lastFollowResidualFrames"].get<int64_t>()), rate / 40)
        << "after following, the standby sits on the primary's position";
    EXPECT_EQ(summary.value("stoppedBy", ""), "primary") << "the primary ended its test length normally";
    EXPECT_TRUE(link["takeoverFrame"].is_null());
}

TEST_F(AudioServerPair, RequireTakeoverFailsWithThePacketCountsOfAStandbyThatNeverTookOver) {
    // No primary: nothing arrives, so the standby never takes over. The
    // message has only its Chinese form, in both interface languages.
    const std::string message = "未接手：收到0，驗證0，位置相符0，最小差-1 frames。\n";
    for (const auto& [language, prefix] : {std::pair<std::string, std::string>{"en", "Failed: "},
                                           std::pair<std::string, std::string>{"zh", "失敗："}}) {
        SCOPED_TRACE(language);
        // The usual lead: a loaded machine needs it to load the package.
        Pair pair = newPair("require takeover");
        auto standby = start({"--run", package_.string(), "--a", loopbackB, "--standby", pair.endpoint,
                                    "--start-utc", startText(pair), "--seconds", "1", "--require-takeover"},
                                   language);
        const ChildResult result = standby->finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, prefix + message);
        EXPECT_EQ(result.out, "") << "no summary when the takeover was required";
    }
}

} // namespace
} // namespace lumetra

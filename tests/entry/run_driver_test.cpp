// The --run mode end to end: the real player plays a fixture show on the
// private audio server's loopback devices (scripts/audio-server) and records
// them with --capture. Skipped when that server does not run.
#include "entry/child_process_fixture.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "engine/platform/output_device.h"
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "tools/showwriter/show_writer.h"

#include "support/audio_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumetra {
namespace {

using namespace lumetra::testing;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";
const std::string loopbackB = "Lumetra Loopback B";

// Two songs, the second beginning half a second before the first ends; FOH
// stems mono and stereo in every sample format, click and guide on IEM, and
// a timecode port.
sw::ShowSpec fixtureShow() {
    sw::ShowSpec show{.title = "驅動測試 Driver Test", .sampleRate = rate};
    const auto stems = [] {
        return std::vector<sw::StemSpec>{
            {.role = "drums", .channels = 1, .format = sw::SampleFormat::int16},
            {.role = "bass", .channels = 2, .format = sw::SampleFormat::int24},
            {.role = "keys", .channels = 1, .format = sw::SampleFormat::int32},
            {.role = "pads", .channels = 2, .format = sw::SampleFormat::float32},
            {.role = "guide", .channels = 1, .format = sw::SampleFormat::int24},
        };
    };
    show.songs.push_back({.id = "song-1", .title = "第一首", .folder = "01 開場", .frames = 3 * rate,
                          .stems = stems()});
    show.songs.push_back({.id = "song-2", .title = "第二首", .folder = "02 終曲", .frames = 3 * rate,
                          .overlapFrames = rate / 2, .stems = stems()});
    show.patch = {{"drums", "FOH", {1}},  {"bass", "FOH", {2, 3}}, {"keys", "FOH", {4}},
                  {"pads", "FOH", {5, 6}}, {"guide", "IEM", {7}},  {"click", "IEM", {8}},
                  {"ltc", "CONTROL", {9}}};
    return show;
}

// The recording must hold show frames first … until − 1 of `expected`
// (indexed by show frame) from its first sounding frame on, every one
// bit-exact; see holdsShowFrom for what counts as a stalled thread's gap.
Match holdsShowSpan(const Frames& recording, const Frames& expected, int64_t first, int64_t until) {
    const int64_t k = firstSounding(recording);
    if (k < 0) {
        ADD_FAILURE() << "the recording is silent";
        return Match::wrong;
    }
    // The first sounding frame must be show frame `first`; a recording that
    // lost the quantum holding it and starts later in the show is a gap.
    return holdsShowFrom(recording, k, expected, first, until);
}

// True when the recording holds nothing after the frame that held show
// frame `until` − 1, apart from silence.
bool silentAfter(const Frames& recording, const Frames& expected, int64_t first, int64_t until) {
    const auto frames = int64_t(recording.size() / 2);
    int64_t k = 0;
    while (k < frames && !sameFrame(recording, k, expected, first)) {
        ++k;
    }
    for (k += until - first; k < frames; ++k) {
        if (sounding(recording, k)) {
            return false;
        }
    }
    return true;
}

// A child player that the test can signal while it runs.
struct RunningPlayer {
    pid_t pid = 0;
    int out = -1;
    int err = -1;
};

RunningPlayer startPlayer(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv{LUMETRA_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& text : argv) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    RunningPlayer player;
    EXPECT_EQ(::posix_spawn(&player.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    player.out = out[0];
    player.err = err[0];
    return player;
}

ChildResult finishPlayer(RunningPlayer& player) {
    ChildResult result;
    std::vector<pollfd> open{{player.out, POLLIN, 0}, {player.err, POLLIN, 0}};
    char block[4096];
    while (!open.empty()) {
        ::poll(open.data(), open.size(), -1);
        for (size_t i = open.size(); i-- > 0;) {
            if (open[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(open[i].fd, block, sizeof block);
            if (n > 0) {
                (open[i].fd == player.out ? result.out : result.err).append(block, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(open[i].fd);
                open.erase(open.begin() + long(i));
            }
        }
    }
    int status = 0;
    ::waitpid(player.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

class AudioServerRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = lumetra::testing::audioServerMissing({loopbackA, loopbackB})) {
            GTEST_SKIP() << *missing;
        }
        package_ = folder_.path() / "驅動 show";
        sw::writeShow(package_, fixtureShow());
        const PlaybackTimeline timeline = PlaybackTimeline::load(package_);
        frames_ = timeline.frames();
        expected_ = lumetra::testing::previewTimesGain(timeline, -36);
    }

    std::filesystem::path captureDir(int attempt) const {
        return folder_.path() / ("captures " + std::to_string(attempt));
    }

    // The player's summary; the whole standard output must be it, pretty
    // printed with sorted keys and ended by a line feed.
    static nlohmann::json summaryOf(const ChildResult& result) {
        nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(summary.is_discarded()) << result.out;
        if (!summary.is_discarded()) {
            EXPECT_EQ(result.out, summary.dump(2) + "\n");
        }
        return summary;
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    int64_t frames_ = 0;
    Frames expected_;
};

std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

TEST_F(AudioServerRun, MonitorRunCapturesTheFOHPreviewBitExactly) {
    const double seconds = 3.5;
    // The recorders stop while the last quanta of the test span are still on
    // their way back: compare up to 100 ms before its end.
    const int64_t span = int64_t(seconds * double(rate)) - rate / 10;
    retryWhileGaps([&](int attempt) {
        const std::filesystem::path dir = captureDir(attempt);
        const ChildResult result = runLumetra({"--run", package_.string(), "--a", loopbackA, "--mode", "monitor",
                                               "--capture", dir.string(), "--seconds", "3.5"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const nlohmann::json summary = summaryOf(result);
        if (HasFailure()) {
            return Match::wrong;
        }
        EXPECT_EQ(keysOf(summary), (std::set<std::string>{"capture", "cutAt", "playback", "visitedSongs"}));
        EXPECT_TRUE(summary["cutAt"].is_null());
        // Song 2 begins at 2.5 s, inside the test span.
        EXPECT_EQ(summary["visitedSongs"], nlohmann::json({"song-1", "song-2"}));

        const nlohmann::json& playback = summary["playback"];
        EXPECT_EQ(playback["packageID"], sw::sha256OfFile(package_ / "show.json"));
        EXPECT_EQ(playback["showStartFrame"], 0);
        EXPECT_GE(playback["position"].get<int64_t>(), span);
        EXPECT_EQ(playback["totalFrames"], frames_);
        EXPECT_FALSE(playback["finished"].get<bool>());
        EXPECT_EQ(playback["activeOutput"], 0);
        EXPECT_EQ(playback["endpoints"].size(), 1u);
        EXPECT_EQ(playback["endpoints"][0]["name"], loopbackA);

        const nlohmann::json& capture = summary["capture"];
        EXPECT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture[0]["file"], "input-0.f32");
        EXPECT_EQ(capture[0]["errors"], 0);
        EXPECT_GT(capture[0]["firstHost"].get<uint64_t>(), 0u);
        const int64_t recorded = capture[0]["frames"].get<int64_t>();
        EXPECT_LE(recorded, int64_t((seconds + 3) * double(rate))) << "capacity: test length plus 3 s";
        EXPECT_EQ(int64_t(std::filesystem::file_size(dir / "input-0.f32")), recorded * 8);
        EXPECT_EQ(keysOf(capture[0]), (std::set<std::string>{"errors", "file", "firstHost", "frames"}));

        const Match match = holdsShowSpan(readCapture(dir / "input-0.f32"), expected_, 0, span);
        if (match == Match::exact) {
            EXPECT_EQ(playback["endpoints"][0]["underrunFrames"], 0);
        }
        return match;
    });
}

TEST_F(AudioServerRun, CutSplitsTheCapturesOfAAndBExactlyAtTheReportedFrame) {
    const int64_t span = 3 * rate - rate / 10;
    retryWhileGaps([&](int attempt) {
        const std::filesystem::path dir = captureDir(attempt);
        const ChildResult result = runLumetra({"--run", package_.string(), "--a", loopbackA, "--b", loopbackB,
                                               "--cut", "1.5", "--capture", dir.string(), "--seconds", "3"});
        EXPECT_EQ(result.status, 0) << result.err;
        const nlohmann::json summary = summaryOf(result);
        if (HasFailure()) {
            return Match::wrong;
        }
        EXPECT_TRUE(summary["cutAt"].is_number_integer()) << summary.dump(2);
        const int64_t cut = summary["cutAt"].get<int64_t>();
        // The switch came once 1.5 s had played, 100 ms past the buffers
        // already handed to the devices (which a late callback can leave a
        // little behind the host-clock position).
        EXPECT_GT(cut, int64_t(1.5 * double(rate)));
        EXPECT_LT(cut, 2 * rate);
        EXPECT_EQ(summary["playback"]["cutFrame"], cut);
        EXPECT_EQ(summary["playback"]["activeOutput"], 1);
        EXPECT_EQ(summary["capture"].size(), 2u);
        EXPECT_EQ(summary["capture"][0]["file"], "input-0.f32");
        EXPECT_EQ(summary["capture"][1]["file"], "input-1.f32");
        for (const nlohmann::json& endpoint : summary["playback"]["endpoints"]) {
            EXPECT_EQ(endpoint["underrunFrames"], 0);
        }

        const Frames a = readCapture(dir / "input-0.f32");
        const Frames b = readCapture(dir / "input-1.f32");
        const Match matchA = holdsShowSpan(a, expected_, 0, cut);
        const Match matchB = holdsShowSpan(b, expected_, cut, span);
        if (matchA != Match::exact || matchB != Match::exact) {
            return HasFailure() ? Match::wrong : Match::gap;
        }
        EXPECT_TRUE(silentAfter(a, expected_, 0, cut)) << "A still sounded after the cut";
        return Match::exact;
    });
}

TEST_F(AudioServerRun, InterruptWithoutLiveControlPrintsTheSummaryStoppedByTheOperator) {
    RunningPlayer player = startPlayer({"--run", package_.string(), "--a", loopbackA});
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ::kill(player.pid, SIGINT);
    const ChildResult result = finishPlayer(player);
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json summary = summaryOf(result);
    if (HasFailure()) {
        return;
    }
    EXPECT_EQ(keysOf(summary), (std::set<std::string>{"cutAt", "playback", "stoppedBy", "visitedSongs"}));
    EXPECT_EQ(summary["stoppedBy"], "operator");
    EXPECT_FALSE(summary["playback"]["finished"].get<bool>());
    EXPECT_LT(summary["playback"]["position"].get<int64_t>(), frames_) << "stopped before the end of the show";
    EXPECT_EQ(summary["visitedSongs"][0], "song-1");
}

// The pipewire process of the private server, as scripts/audio-server
// recorded it; 0 when unknown.
pid_t audioServerProcess() {
    const auto folder = lumetra::testing::privateAudioServerFolder();
    if (!folder) {
        return 0;
    }
    std::ifstream file(*folder + "/pipewire.pid");
    long pid = 0;
    file >> pid;
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? pid_t(pid) : 0;
}

TEST_F(AudioServerRun, AServerThatStallsIsCountedAsDropoutsInTheSummary) {
    const pid_t server = audioServerProcess();
    if (server == 0) {
        GTEST_SKIP() << "the private server's process is not known";
    }
    RunningPlayer player = startPlayer({"--run", package_.string(), "--a", loopbackA, "--seconds", "4"});
    // Three stalls of the whole server, 300 ms each, while the show plays.
    for (int stall = 0; stall < 3; ++stall) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(server, SIGCONT);
    }
    const ChildResult result = finishPlayer(player);
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json summary = summaryOf(result);
    if (HasFailure()) {
        return;
    }
    const nlohmann::json& endpoint = summary["playback"]["endpoints"].at(0);
    const auto dropouts = endpoint["serverDropouts"].get<uint64_t>();
    std::cout << "[ note     ] server dropouts after three 300 ms stalls: " << dropouts << " frames\n";
    EXPECT_GT(dropouts, 0u);
    EXPECT_LE(dropouts, uint64_t(rate)) << "no more than the stalls lasted";
}

TEST_F(AudioServerRun, AnIntegerDevicePlaysA24BitShowBitExactly) {
    const std::string device = "Lumetra ALSA 32";
    if (const auto missing = lumetra::testing::audioServerMissing({device})) {
        GTEST_SKIP() << *missing;
    }
    const ChildResult listing = runLumetra({"--devices"});
    EXPECT_NE(listing.out.find(device + " · 2ch · 48000 Hz  id:"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("type=0  float=true"), std::string::npos) << listing.out;

    const std::filesystem::path show = folder_.path() / "24-bit show";
    sw::writeShow(show, sw::minimalShow(2 * rate));
    const PlaybackTimeline timeline = PlaybackTimeline::load(show);
    const Frames expected = lumetra::testing::previewTimesGain(timeline, 0);
    const char* named = std::getenv("LUMETRA_ALSA32_RAW");
    const std::filesystem::path raw = named != nullptr && *named != '\0'
                                          ? std::filesystem::path(named)
                                          : std::filesystem::path(*lumetra::testing::privateAudioServerFolder()) /
                                                "alsa32.raw";
    retryWhileGaps([&](int attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const ChildResult result = runLumetra({"--run", show.string(), "--a", device, "--mode", "monitor", "--gain", "0"});
        EXPECT_EQ(result.status, 0) << result.err;
        // The node closes its PCM a moment after the stream has gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::ifstream in(raw, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 24-bit samples in the top bits of S32 words; anything in a low
        // byte makes a NaN, which matches no sample of the show.
        Frames recording(bytes.size() / 8 * 2);
        for (size_t i = 0; i < recording.size(); ++i) {
            int32_t word = 0;
            std::memcpy(&word, bytes.data() + i * 4, 4);
            recording[i] = (word & 0xff) != 0 ? std::nanf("") : float(double(word) / 2147483648.0);
        }
        const int64_t downbeat = firstSounding(recording);
        if (downbeat < 0) {
            ADD_FAILURE() << "nothing sounding reached " << raw;
            return Match::wrong;
        }
        return holdsShowFrom(recording, downbeat, expected, 0, timeline.frames());
    });
}

} // namespace
} // namespace lumetra

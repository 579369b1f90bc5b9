// An output whose device goes away in the middle of a show: the real player
// on a loopback device of the test's own (tests/entry/test_device_fixture.h)
// that the test destroys, and creates again, while the show plays. Skipped
// when the private audio server does not run.
#include "entry/child_process_fixture.h"
#include "entry/pair_process_fixture.h"
#include "entry/test_device_fixture.h"
#include "support/audio_server.h"
#include "tools/checkcapture/timecode_check.h"
#include "support/show_recording.h"
#include "support/test_files.h"

#include "engine/core/show_engine.h"
#include "package/playback_timeline.h"
#include "package/timecode_signal.h"
#include "package/timeline_reader.h"
#include "pair/pair_setup.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace lumetra::checkcapture;
namespace sw = lumetra::showwriter;
using std::chrono::milliseconds;

constexpr int64_t rate = 48000;
const std::string goneNode = "lumetra_test_gone";
const std::string goneDevice = "Lumetra Test Gone";
const std::string loopbackB = "Lumetra Loopback B";
const std::string silentOutput = "Lumetra Silent Output";
// How soon after its device went away the run must have noticed.
constexpr double noticeLimitSeconds = 0.25;
// How far two recorders on two loopbacks may disagree about a host time:
// each stamps its first frame from its own driver's clock report.
constexpr int64_t hostClockToleranceFrames = 4;

// Two songs of three seconds whose FOH stems sound throughout.
sw::ShowSpec goneShow() {
    sw::ShowSpec show{.title = "斷線 Gone", .sampleRate = rate};
    const auto stems = [] {
        return std::vector<sw::StemSpec>{
            {.role = "drums", .channels = 1, .format = sw::SampleFormat::int16},
            {.role = "bass", .channels = 2, .format = sw::SampleFormat::int24},
        };
    };
    show.songs.push_back({.id = "song-1", .title = "一", .folder = "01", .frames = 3 * rate, .stems = stems()});
    show.songs.push_back({.id = "song-2", .title = "二", .folder = "02", .frames = 3 * rate, .stems = stems()});
    show.patch = {{"drums", "FOH", {1}}, {"bass", "FOH", {2, 3}}, {"click", "IEM", {4}}};
    return show;
}

// goneShow with its timecode on port 1, a new hour per song at 25 fps:
// played in patch mode, a capture of a device's first two channels records
// the timecode and the drums.
sw::ShowSpec goneShowWithTimecode() {
    sw::ShowSpec show = goneShow();
    show.timecodeFPS = 25;
    show.songs[0].timecodeStartFrame = 3600 * rate;
    show.songs[1].timecodeStartFrame = 2 * 3600 * rate;
    show.patch = {{"ltc", "CONTROL", {1}}, {"drums", "FOH", {2}}, {"bass", "FOH", {3, 4}}, {"click", "IEM", {5}}};
    return show;
}

// Ports 1 and 2 of the whole show in patch mode at `gainDB`, as an output
// renders them, the timecode at its default level.
Frames firstTwoPortsTimesGain(const PlaybackTimeline& timeline, double gainDB) {
    const auto gain = float(std::pow(10.0, gainDB / 20.0));
    const int64_t frames = timeline.frames();
    std::vector<float> block = TimelineReader(timeline, 0).read(0, frames);
    const int64_t lanes = timeline.lanes();
    TimecodeSignal signal(timeline.manifest, std::pow(10.0, -18.0 / 20.0) / double(gain));
    const int64_t ltcLane = 0;
    signal.render(0, frames, block.data(), lanes, {&ltcLane, 1});
    Frames expected;
    for (int64_t f = 0; f < frames; ++f) {
        for (int64_t lane = 0; lane < 2; ++lane) {
            expected.push_back(std::clamp(block[size_t(f * lanes + lane)] * gain, -1.0f, 1.0f));
        }
    }
    return expected;
}

// The summary a player printed after its event lines: the text from the
// first line that opens a JSON object on its own.
nlohmann::json summaryAfterEvents(const std::string& out) {
    const size_t start = out.rfind("\n{\n") != std::string::npos ? out.rfind("\n{\n") + 1 : out.find("{\n");
    const nlohmann::json summary =
        nlohmann::json::parse(start == std::string::npos ? "" : out.substr(start), nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << out;
    return summary.is_discarded() ? nlohmann::json::object() : summary;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LostOutputRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = audioServerMissing({"Lumetra Loopback A", loopbackB, silentOutput})) {
            GTEST_SKIP() << *missing;
        }
        device_ = std::make_unique<TemporaryLoopback>(goneNode, goneDevice);
        ASSERT_TRUE(device_->ready()) << "could not create " << goneDevice << " with pw-cli";
        package_ = folder_.path() / "斷線 show";
        sw::writeShow(package_, goneShow());
        expected_ = previewTimesGain(PlaybackTimeline::load(package_), -36);
    }

    TemporaryFolder folder_;
    std::filesystem::path package_;
    Frames expected_;
    std::unique_ptr<TemporaryLoopback> device_;
};

TEST_F(LostOutputRun, ADestroyedDeviceIsNoticedAtOnceNamedInTheSummaryAndEndsTheRunWithStatusOne) {
    // Whatever might take the stream over: the default sink and the other
    // loopback, recorded by the test the whole time.
    DeviceRecorder defaultSink(silentOutput, 8);
    DeviceRecorder otherLoopback(loopbackB, 8);
    LivePlayer player({"--run", package_.string(), "--a", goneDevice, "--seconds", "3.5", "--live-control"},
                      {{"QIRAL_SHOW_LANG", "en"}});
    // Let it play a second and a half of the show.
    for (;;) {
        const std::optional<LivePlayer::Line> line = player.nextLine(milliseconds(5000));
        ASSERT_TRUE(line.has_value()) << "no report from the player";
        const auto event = nlohmann::json::parse(line->text, nullptr, false);
        if (event.contains("report") && event["report"]["position"].get<int64_t>() >= 3 * rate / 2) {
            break;
        }
    }
    const uint64_t destroyed = device_->destroy();
    ASSERT_NE(destroyed, 0u);
    std::optional<double> eventDelay;
    while (!eventDelay) {
        const std::optional<LivePlayer::Line> line = player.nextLine(milliseconds(3000));
        ASSERT_TRUE(line.has_value()) << "no event about the lost output";
        const auto event = nlohmann::json::parse(line->text, nullptr, false);
        if (event.contains("error")) {
            EXPECT_EQ(event["error"], "Output A (Lumetra Test Gone) stopped: the device is gone.");
            eventDelay = hostSeconds(destroyed, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             line->arrived.time_since_epoch())
                                                             .count()));
        }
    }
    const ChildResult result = player.finish();
    std::cout << "[ figure   ] lost output noticed on the live-control channel " << *eventDelay * 1000
              << " ms after the destroy went to the server\n";
    EXPECT_LE(*eventDelay, noticeLimitSeconds);
    EXPECT_EQ(result.status, 1) << "the audible output was lost: not a success";
    EXPECT_TRUE(contains(result.err, "Output A (Lumetra Test Gone) stopped: the device is gone.\n")) << result.err;
    EXPECT_TRUE(contains(result.err, "Failed: Output A (Lumetra Test Gone) was lost and nothing took the show "
                                     "over.\n"))
        << result.err;

    const nlohmann::json summary = summaryAfterEvents(result.out);
    const nlohmann::json& endpoint = summary["playback"]["endpoints"][0];
    ASSERT_TRUE(endpoint.contains("lost")) << summary.dump(2);
    const double noticed = hostSeconds(destroyed, endpoint["lost"]["hostTime"].get<uint64_t>());
    EXPECT_GT(noticed, 0.0);
    EXPECT_LE(noticed, noticeLimitSeconds);
    const int64_t lostFrame = endpoint["lost"]["showFrame"].get<int64_t>();
    EXPECT_GE(lostFrame, 3 * rate / 2);
    EXPECT_LT(lostFrame, 2 * rate + rate / 2);
    EXPECT_FALSE(endpoint.contains("rejoined"));

    // The stream went nowhere else.
    EXPECT_EQ(firstSounding(defaultSink.stop()), -1) << "the default sink sounded";
    EXPECT_EQ(firstSounding(otherLoopback.stop()), -1) << "the other loopback sounded";
}

// The frames a recording holds from its first sounding frame on, followed
// through the show from show frame `first`, and the host time just after
// the last of them; every frame after it must be silent.
struct Heard {
    FollowedShow followed;
    int64_t firstRecorded = -1;  // recording frame of show frame `first`
    uint64_t endHost = 0;        // host time just after the last frame that held the show
};

Heard heardFrom(const Frames& recording, uint64_t firstHost, const Frames& expected, int64_t first, int64_t until,
                int64_t reportedLost) {
    Heard heard{{first, 0, 0, 0, FollowEnd::wrong}, firstSounding(recording), 0};
    EXPECT_GE(heard.firstRecorded, 0) << "the recording is silent";
    if (heard.firstRecorded < 0) {
        return heard;
    }
    heard.followed = followShow(recording, heard.firstRecorded, expected, first, until, reportedLost);
    heard.endHost = firstHost + uint64_t(std::llround(double(heard.followed.recordingFrame) * 1e9 / double(rate)));
    return heard;
}

TEST_F(LostOutputRun, WithFailoverBCarriesOnFromTheCutFrameBitExactly) {
    retryWhileGaps([&](int attempt) {
        if (attempt > 1) {
            // The last attempt's device goes first: its node has the same name.
            device_.reset();
            device_ = std::make_unique<TemporaryLoopback>(goneNode, goneDevice);
            EXPECT_TRUE(device_->ready());
        }
        // Both outputs are recorded by the test itself, on the host clock,
        // so the gap is measured from what A presented to what B did.
        DeviceRecorder listenerA(goneDevice, 8);
        DeviceRecorder listener(loopbackB, 8);
        // The recorders make both busy: the player is told that is fine.
        PlayerProcess player({"--run", package_.string(), "--a", goneDevice, "--b", loopbackB, "--failover",
                              "--allow-default", "--seconds", "4"},
                             {{"QIRAL_SHOW_LANG", "en"}});
        // Two seconds into the show (it starts 0.4 s after opening).
        std::this_thread::sleep_for(milliseconds(2600));
        const uint64_t destroyed = device_->destroy();
        EXPECT_NE(destroyed, 0u);
        const ChildResult result = player.finish();
        const Frames a = listenerA.stop();
        const Frames b = listener.stop();
        EXPECT_EQ(result.status, 0) << "B took the show over: " << result.err;
        EXPECT_TRUE(contains(result.err, "Output A (Lumetra Test Gone) stopped: the device is gone. Switched to "
                                         "output B (Lumetra Loopback B) at once.\n"))
            << result.err;
        nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(summary.is_discarded()) << result.out;
        if (HasFailure()) {
            return Match::wrong;
        }
        const nlohmann::json& playback = summary["playback"];
        EXPECT_TRUE(playback["endpoints"][0]["lost"].is_object()) << playback.dump(2);
        EXPECT_EQ(playback["activeOutput"], 1);
        EXPECT_TRUE(playback["cutFrame"].is_number_integer()) << playback.dump(2);
        if (HasFailure()) {
            return Match::wrong;
        }
        const int64_t cut = playback["cutFrame"].get<int64_t>();
        const int64_t until = std::min<int64_t>(4 * rate - rate / 10, frameCount(expected_));

        // A is heard from the show's first frame up to the last it
        // presented before its device went, B from the cut on.
        const auto dropouts = [&](int output) {
            return playback["endpoints"][output]["serverDropouts"].get<int64_t>();
        };
        const Heard heardA = heardFrom(a, listenerA.firstHost(), expected_, 0, until, dropouts(0));
        const Heard heardB = heardFrom(b, listener.firstHost(), expected_, cut, until, dropouts(1));
        if (HasFailure()) {
            return Match::wrong;
        }
        if (heardA.followed.end == FollowEnd::lostBeyondReport || heardB.followed.end == FollowEnd::lostBeyondReport) {
            return Match::gap;
        }
        EXPECT_EQ(heardB.followed.end, FollowEnd::complete)
            << "B holds the show from the cut only up to " << heardB.followed.showFrame;
        const int64_t aLast = heardA.followed.showFrame - 1;  // the last show frame A presented
        for (int64_t k = heardA.followed.recordingFrame; k < frameCount(a); ++k) {
            if (sounding(a, k)) {
                ADD_FAILURE() << "A sounds again at recording frame " << k << " after show frame " << aLast;
                break;
            }
        }
        const uint64_t bFirstHost =
            listener.firstHost() + uint64_t(std::llround(double(heardB.firstRecorded) * 1e9 / double(rate)));
        const double gap = hostSeconds(heardA.endHost, bFirstHost);
        std::cout << "[ figure   ] failover gap " << gap * 1000 << " ms on the host clock (A presented show frames up to "
                  << aLast << ", B from " << cut << ")\n";
        RecordProperty("failoverGapMilliseconds", std::to_string(gap * 1000));
        const uint64_t noticed = playback["endpoints"][0]["lost"]["hostTime"].get<uint64_t>();
        std::cout << "[ figure   ] A's last frame " << hostSeconds(destroyed, heardA.endHost) * 1000
                  << " ms after the destroy went to the server, the loss noticed "
                  << hostSeconds(destroyed, noticed) * 1000 << " ms after it, B's first frame "
                  << hostSeconds(noticed, bFirstHost) * 1000 << " ms after that\n";
        // Never a frame on both outputs, and none lost beyond the gap: the
        // show frames between A's last and B's first are those the gap's
        // host time held, both outputs keeping to the host clock.
        EXPECT_GT(cut, aLast) << "a frame sounded on both outputs";
        const double lostFrames = double(cut - aLast - 1);
        EXPECT_NEAR(lostFrames, gap * double(rate), double(hostClockToleranceFrames))
            << "show frames lost beyond the gap";
        // The gap itself is a figure (its goal, 20 ms, is not a timing a
        // test of this machine can hold a run to); it is bounded by how soon
        // a loss must be noticed.
        EXPECT_LE(gap, noticeLimitSeconds) << "the failover gap";
        return HasFailure() ? Match::wrong : Match::exact;
    });
}

// The show frame whose 64 frames from recording frame k on match, searched
// within `reach` frames of `around`; -1 when none does.
int64_t showFrameHeldAt(const Frames& recording, int64_t k, const Frames& expected, int64_t around, int64_t reach) {
    for (int64_t offset = 0; offset <= reach; ++offset) {
        for (const int64_t f : {around - offset, around + offset}) {
            if (f < 0 || f + 64 > frameCount(expected) || k + 64 > frameCount(recording)) {
                continue;
            }
            int64_t same = 0;
            while (same < 64 && sameFrame(recording, k + same, expected, f + same)) {
                ++same;
            }
            if (same == 64) {
                return f;
            }
        }
    }
    return -1;
}

// A run whose output went away and came back `back` (host time) on the
// device `device`: it said both, it ended well, the summary records the
// rejoin within a second of the return, and what the returned device
// played (`heard`, its first frame recorded at `heardFirstHost`) is the show
// where the host clock was, bit-exactly for a second.
Match rejoinedAtTheClock(const ChildResult& result, const std::string& device, uint64_t back, const Frames& heard,
                         uint64_t heardFirstHost, const Frames& expected) {
    const std::string output = "Output A (" + device + ") ";
    EXPECT_EQ(result.status, 0) << "the output plays again: " << result.err;
    // A destroyed node is gone; a server that restarts first stops asking.
    EXPECT_TRUE(contains(result.err, output + "stopped: the device is gone.\n") ||
                contains(result.err, output + "stopped: the device no longer asks for audio.\n"))
        << result.err;
    EXPECT_TRUE(contains(result.err, output + "is back, playing at the host clock's position.\n")) << result.err;
    nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_FALSE(summary.is_discarded()) << result.out;
    if (::testing::Test::HasFailure()) {
        return Match::wrong;
    }
    const nlohmann::json& endpoint = summary["playback"]["endpoints"][0];
    EXPECT_TRUE(endpoint.contains("lost"));
    EXPECT_TRUE(endpoint.contains("rejoined")) << summary.dump(2);
    if (::testing::Test::HasFailure()) {
        return Match::wrong;
    }
    const uint64_t rejoinedAt = endpoint["rejoined"]["hostTime"].get<uint64_t>();
    const int64_t rejoinedFrame = endpoint["rejoined"]["showFrame"].get<int64_t>();
    const double delay = hostSeconds(back, rejoinedAt);
    std::cout << "[ figure   ] rejoined " << delay * 1000 << " ms after the device was listed again\n";
    ::testing::Test::RecordProperty("rejoinMilliseconds", std::to_string(delay * 1000));
    EXPECT_LE(delay, 1.0);

    // The run's own mark of the rejoin says where the host clock was.
    const int64_t k = firstSounding(heard);
    EXPECT_GE(k, 0) << "the returned device stayed silent";
    if (k < 0) {
        return Match::wrong;
    }
    const uint64_t heardAt = heardFirstHost + uint64_t(double(k) * 1e9 / double(rate));
    const auto clockFrame = rejoinedFrame + int64_t(std::llround(hostSeconds(rejoinedAt, heardAt) * double(rate)));
    const int64_t held = showFrameHeldAt(heard, k, expected, clockFrame, rate / 10);
    if (held < 0) {
        return holdsShowFrom(heard, k, expected, clockFrame, clockFrame + 64);  // gap or wrong sample
    }
    std::cout << "[ figure   ] the returned device played show frame " << held << " where the host clock gave "
              << clockFrame << "\n";
    // A rejoined output lands where the host clock is, like every other
    // output: within what two recorder stamps of one graph disagree by. A
    // recorder that lost whole cycles before the output sounded places it
    // that many quanta early; such an attempt is played again.
    const int64_t offset = held - clockFrame;
    const int64_t quanta = (offset + loopbackQuantumFrames / 2) / loopbackQuantumFrames;
    if (quanta > 0 && std::llabs(offset - quanta * loopbackQuantumFrames) <= hostClockToleranceFrames) {
        std::cout << "[ note     ] the recorder lost " << quanta << " cycles before the output sounded\n";
        return Match::gap;
    }
    EXPECT_LE(std::llabs(offset), hostClockToleranceFrames) << "frames off the host clock's position";
    const int64_t until = std::min<int64_t>(held + rate, frameCount(expected));
    return holdsShowFrom(heard, k, expected, held, until);
}

TEST_F(LostOutputRun, ADeviceCreatedAgainIsRejoinedWithinASecondAtTheHostClocksPosition) {
    retryWhileGaps([&](int attempt) {
        if (attempt > 1) {
            // The last attempt's device goes first: its node has the same name.
            device_.reset();
            device_ = std::make_unique<TemporaryLoopback>(goneNode, goneDevice);
            EXPECT_TRUE(device_->ready());
        }
        PlayerProcess player({"--run", package_.string(), "--a", goneDevice, "--seconds", "5"},
                             {{"QIRAL_SHOW_LANG", "en"}});
        std::this_thread::sleep_for(milliseconds(2000));
        EXPECT_NE(device_->destroy(), 0u);
        std::this_thread::sleep_for(milliseconds(800));
        const uint64_t back = device_->create();
        EXPECT_NE(back, 0u) << "the device did not come back";
        DeviceRecorder listener(goneDevice, 4);
        const ChildResult result = player.finish();
        const Frames heard = listener.stop();
        return rejoinedAtTheClock(result, goneDevice, back, heard, listener.firstHost(), expected_);
    });
}

// The machine's whole audio server restarts under a playing show (a crash,
// a package upgrade): every node goes and comes back with the same names.
TEST_F(LostOutputRun, AnOutputWhoseAudioServerRestartsIsRejoinedAtTheHostClocksPosition) {
    const std::optional<std::string> server = privateAudioServerFolder();
    if (!server) {
        GTEST_SKIP() << "the audio server is not the private one this test may restart";
    }
    const std::string device = "Lumetra Loopback A";
    const std::string restart =
        "LUMETRA_AUDIO_DIR='" + *server + "' '" LUMETRA_SOURCE_DIR "/scripts/audio-server' restart >/dev/null";
    retryWhileGaps([&](int) {
        PlayerProcess player({"--run", package_.string(), "--a", device, "--seconds", "5"},
                             {{"QIRAL_SHOW_LANG", "en"}});
        std::this_thread::sleep_for(milliseconds(2000));
        EXPECT_EQ(std::system(restart.c_str()), 0) << "the audio server did not restart";
        // Listed again (with every other device) by the time the restart ends.
        const uint64_t back = show_host_time();
        DeviceRecorder listener(device, 4);
        const ChildResult result = player.finish();
        const Frames heard = listener.stop();
        return rejoinedAtTheClock(result, device, back, heard, listener.firstHost(), expected_);
    });
}

// The standby's own machine: a second private audio server, named by
// LUMETRA_STANDBY_AUDIO_DIR (scripts/test starts it), so that the primary's
// device can go away while the standby's stays.
std::optional<std::string> standbyServerFolder() {
    const char* named = std::getenv("LUMETRA_STANDBY_AUDIO_DIR");
    if (named == nullptr || *named == '\0' || !std::filesystem::exists(std::string(named) + "/pipewire-0")) {
        return std::nullopt;
    }
    return std::string(named);
}

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string decimalText(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

TEST_F(LostOutputRun, APrimaryWhoseDeviceIsDestroyedHandsTheShowToItsStandbyOnAnotherServer) {
    const std::optional<std::string> standbyServer = standbyServerFolder();
    if (!standbyServer) {
        GTEST_SKIP() << "no second audio server (LUMETRA_STANDBY_AUDIO_DIR) for the standby's machine";
    }
    const std::string key = PairSetup::newPairKey();
    // The standby plays the patch on its 64-channel loopback: the capture of
    // its first two channels holds the timecode port and the drums.
    const std::filesystem::path package = folder_.path() / "斷線 timecode";
    sw::writeShow(package, goneShowWithTimecode());
    const PlaybackTimeline timeline = PlaybackTimeline::load(package);
    const Frames expected = firstTwoPortsTimesGain(timeline, -36);
    retryWhileGaps([&](int attempt) {
        if (attempt > 1) {
            // The last attempt's device goes first: its node has the same name.
            device_.reset();
            device_ = std::make_unique<TemporaryLoopback>(goneNode, goneDevice);
            EXPECT_TRUE(device_->ready());
        }
        const std::string endpoint = "127.0.0.1:" + std::to_string(freeUDPPort());
        // Both load the show and open their devices before this start.
        const double startUTC = wallClock() + 4.0;
        const std::filesystem::path dir = folder_.path() / ("pair " + std::to_string(attempt));
        PlayerProcess primary({"--run", package.string(), "--a", goneDevice, "--primary", endpoint, "--start-utc",
                               decimalText(startUTC), "--seconds", "5"},
                              {{"QIRAL_SHOW_PAIR_KEY", key}, {"QIRAL_SHOW_LANG", "en"}});
        PlayerProcess standby({"--run", package.string(), "--a", "Lumetra Loopback 64", "--mode", "patch", "--standby",
                               endpoint, "--start-utc", decimalText(startUTC), "--capture", dir.string(), "--seconds",
                               "5"},
                              {{"QIRAL_SHOW_PAIR_KEY", key},
                               {"QIRAL_SHOW_LANG", "en"},
                               {"PIPEWIRE_RUNTIME_DIR", *standbyServer},
                               {"XDG_RUNTIME_DIR", *standbyServer}});
        const double destroyWall = startUTC + 2.0;
        std::this_thread::sleep_for(std::chrono::duration<double>(destroyWall - wallClock()));
        const uint64_t destroyed = device_->destroy();
        EXPECT_NE(destroyed, 0u);
        const ChildResult primaryResult = primary.finish();
        const ChildResult result = standby.finish();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(contains(primaryResult.err, "Output A (Lumetra Test Gone) stopped: the device is gone.\n"))
            << primaryResult.err;
        nlohmann::json primarySummary = nlohmann::json::parse(primaryResult.out, nullptr, false);
        nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(primarySummary.is_discarded()) << primaryResult.out << primaryResult.err;
        EXPECT_FALSE(summary.is_discarded()) << result.out << result.err;
        if (HasFailure()) {
            return Match::wrong;
        }
        const nlohmann::json& lost = primarySummary["playback"]["endpoints"][0]["lost"];
        EXPECT_TRUE(lost.is_object()) << primarySummary.dump(2);
        EXPECT_TRUE(summary["pair"]["takeoverFrame"].is_number_integer()) << summary.dump(2);
        if (HasFailure()) {
            return Match::wrong;
        }
        const int64_t takeover = summary["pair"]["takeoverFrame"].get<int64_t>();
        const int64_t lostFrame = lost["showFrame"].get<int64_t>();
        const double handover = double(takeover - lostFrame) / double(rate);
        std::cout << "[ figure   ] the standby took over " << handover * 1000
                  << " ms of show time after the primary's last frame (primary lost at " << lostFrame
                  << ", standby from " << takeover << ")\n";
        RecordProperty("lostPrimaryHandoverMilliseconds", std::to_string(handover * 1000));
        EXPECT_GT(handover, 0.0);
        // The silence limit after the last heartbeat, a loop pass on each side
        // and the standby's 20 ms lead.
        EXPECT_LE(handover, 0.3);
        EXPECT_EQ(primaryResult.status, 0) << "the standby carried the show: " << primaryResult.err;

        const Frames recording = readCapture(dir / "input-0.f32");
        const int64_t first = firstSounding(recording);
        EXPECT_GE(first, 0) << "the standby never sounded";
        if (first < 0) {
            return Match::wrong;
        }
        const int64_t until = std::min<int64_t>(takeover + 2 * rate, frameCount(expected));
        const Match match = holdsShowFrom(recording, first, expected, takeover, until);
        if (match != Match::exact) {
            return match;
        }
        // The standby's timecode carries on with the rule's from the takeover.
        const auto decoded = decodeTimecode(recording.data() + first * 2, until - takeover, 2, 0, rate / 25);
        const TimecodeCheck check = checkTimecode(decoded, ShowTimecode(timeline.manifest), takeover, takeover, until);
        for (const std::string& fault : check.faults) {
            ADD_FAILURE() << fault;
        }
        EXPECT_GT(check.wholeFrames, 40);
        EXPECT_EQ(check.matchedFrames, check.wholeFrames);
        EXPECT_EQ(check.unexpectedFrames, 0) << "nothing but the rule's frames";
        std::cout << "[ decoded  ] the standby's LTC from the takeover: " << check.matchedFrames << " of "
                  << check.wholeFrames << " whole frames, " << check.firstTimecode << " … " << check.lastTimecode << "\n";
        return HasFailure() ? Match::wrong : Match::exact;
    });
}

} // namespace
} // namespace lumetra

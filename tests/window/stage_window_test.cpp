// The operator window's state and actions, with the real player (or a
// stand-in script) as its child and the private audio server's loopback
// devices as outputs; a stand-in script plays on scripted devices named
// like them, so those tests need no server.
#include "stage_fixture.h"

#include "preferences/preferences.h"
#include "entry/stage_event.h"
#include "pair/pair_clock.h"
#include "pair/pair_setup.h"
#include "support/audio_server.h"
#include "support/show_recording.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <thread>
#include <atomic>
#include <tuple>
#include <future>

#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

// A start time `ahead` whole seconds after the current whole second.
QDateTime secondsAhead(int64_t ahead) {
    // The fraction of the current second is dropped, so the real distance lies between ahead − 1
    // and ahead seconds. At 12:00:00.9, an ahead of 4 gives 12:00:04, just 3.1 s away. Whole
    // seconds also let a test compare the value exactly with the one passed on the command line.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + ahead);
}

TEST_F(StageTest, OpenShowLoadsInTheBackgroundAndSelectsTheFirstSong) {
    const auto stage = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE);
    stage->setLanguage("en");
    EXPECT_EQ(stage->setlist().title(), "QIRAL Lumetra");
    stage->appear({"lumetra", "--open-show", QString::fromStdString(package_.string())});
    EXPECT_TRUE(stage->busy()) << "the package is verified off the main thread";
    EXPECT_EQ(stage->statusText(), "Checking media and outputs…");
    EXPECT_FALSE(stage->openEnabled());
    ASSERT_TRUE(spinUntil([&] { return !stage->busy(); }, 30s));
    ASSERT_TRUE(stage->hasTimeline()) << stage->error().toStdString();
    EXPECT_EQ(stage->setlist().selection(), "song-1");
    EXPECT_EQ(stage->setlist().title(), "巡演 Tour");
    EXPECT_EQ(stage->setlist().subtitle(), "2 songs · 48000 Hz");
    stage->setLanguage("zh");
    EXPECT_EQ(stage->setlist().subtitle(), "2首 · 48000 Hz");
    EXPECT_EQ(stage->setlist().rows()[1].toMap()["start"].toString(), "0:05");
    EXPECT_EQ(stage->setlist().rows()[1].toMap()["length"].toString(), "0:05");

    // A failed load says why and keeps the show that was there.
    stage->setLanguage("en");
    stage->load(QString::fromStdString((folder_.path() / "missing").string()));
    ASSERT_TRUE(spinUntil([&] { return !stage->busy(); }, 30s));
    EXPECT_NE(stage->error(), "");
    EXPECT_EQ(stage->statusText(), stage->error());
    EXPECT_EQ(stage->setlist().title(), "巡演 Tour");

    // "--open-show" with nothing after it is ignored, and appearing twice
    // does nothing the second time (a first launch: no last show to open).
    forgetSession();
    StageWindow other(LUMETRA_EXECUTABLE);
    other.appear({"lumetra", "--open-show"});
    other.appear({"lumetra", "--open-show", QString::fromStdString(package_.string())});
    EXPECT_FALSE(other.busy());
    EXPECT_FALSE(other.hasTimeline());
}

TEST_F(StageTest, LanguageIsTheSharedPreferenceAndRelabelsEverything) {
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    EXPECT_EQ(Preferences::text("showLanguage"), "en");
    EXPECT_EQ(stage.statusText(), "Ready");
    EXPECT_EQ(stage.mainText(), "Start from Selected Song");
    EXPECT_EQ(stage.pair().roleChoices()[2].toMap()["text"].toString(), "Standby");
    EXPECT_EQ(stage.modeChoices()[1].toMap()["text"].toString(), "Show package multichannel patch");
    stage.setLanguage("zh");
    EXPECT_EQ(Preferences::text("showLanguage"), "zh");
    EXPECT_EQ(stage.statusText(), "待命");
    EXPECT_EQ(stage.pair().roleChoices()[2].toMap()["text"].toString(), "備機");
    EXPECT_EQ(stage.modeChoices()[0].toMap()["text"].toString(), "FOH立體聲試聽");
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).language(), "zh") << "a new window reads the stored language";
}

TEST_F(StageTest, TheStartTimeDefaultsToAWholeMinuteAtLeastThreeMinutesAhead) {
    const auto at = [](int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds); };
    EXPECT_EQ(StagePair::defaultStartTime(at(1'800'000'000)).toSecsSinceEpoch(), 1'800'000'180 + 0);
    EXPECT_EQ(StagePair::defaultStartTime(at(1'800'000'001)).toSecsSinceEpoch(), 1'800'000'240);
    EXPECT_EQ(StagePair::defaultStartTime(at(1'799'999'999)).toSecsSinceEpoch(), 1'800'000'180);
}

TEST_F(StageTest, RoleAndKeyControls) {
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    stage.setB(5);
    stage.pair().setRole(int(PairRole::primary));
    EXPECT_EQ(stage.b(), 0u) << "a paired machine plays one output";
    EXPECT_FALSE(stage.deviceBEnabled());
    EXPECT_EQ(stage.deviceBChoices()[0].toMap()["text"].toString(), "No device B with two machines");
    EXPECT_EQ(stage.pair().pairStatusLine(), "") << "shown only while a child runs";
    stage.pair().setRole(int(PairRole::solo));
    EXPECT_EQ(stage.deviceBChoices()[0].toMap()["text"].toString(), "No device B");

    EXPECT_FALSE(stage.pair().copyEnabled());
    stage.pair().generatePairKey();
    EXPECT_TRUE(PairSetup::validPairKey(stage.pair().pairKey().toStdString()));
    EXPECT_TRUE(stage.pair().copyEnabled());
    stage.copyPairKey();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stage.pair().pairKey());

    // This process's bus has no keychain: the operator is told once that
    // the key lives only as long as the window.
    const QString notice = "The key could not be stored in the keychain; it is kept only until the window closes.";
    EXPECT_TRUE(spinUntil([&] { return stage.error() == notice; }, 5s)) << stage.error().toStdString();
    stage.switchOutputs();  // nothing runs: clears the message
    EXPECT_EQ(stage.error(), "");
    stage.pair().generatePairKey();
    spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(stage.error(), "") << "told once";

    // The key is a secret: whatever the keychain did with it, it never
    // reaches the settings file.
    const QString key = stage.pair().pairKey();
    spinUntil([] { return false; }, 300ms);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path file =
        std::filesystem::path(config ? config : std::string(std::getenv("HOME")) + "/.config") / "QIRAL/Lumetra.conf";
    EXPECT_EQ(fileText(file).find(key.toStdString()), std::string::npos);
}

TEST_F(StageTest, ACopiedKeyLeavesTheClipboardUnlessSomethingElseWasCopied) {
    EXPECT_EQ(StageWindow::clipboardPairKeyLifetime, 60s);
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setClipboardPairKeyLifetime(300ms);
    QClipboard* clipboard = QGuiApplication::clipboard();
    stage.pair().generatePairKey();
    stage.copyPairKey();
    EXPECT_EQ(clipboard->text(), stage.pair().pairKey());
    EXPECT_TRUE(spinUntil([&] { return clipboard->text().isEmpty(); }, 5s)) << "the key is still on the clipboard";

    stage.copyPairKey();
    clipboard->setText("Encore: 終曲 Finale");
    spinUntil([] { return false; }, 700ms);
    EXPECT_EQ(clipboard->text(), "Encore: 終曲 Finale") << "what the operator copied since stays";
}

TEST_F(StageTest, AnOldKeyInTheSettingsIsReadWhenTheKeychainHasNone) {
    const std::string key(64, 'c');
    Preferences::setText("pairKey", key);
    StageWindow stage(LUMETRA_EXECUTABLE);
    EXPECT_TRUE(spinUntil([&] { return stage.pair().pairKey() == QString::fromStdString(key); }, 5s));
    Preferences::remove("pairKey");
}

TEST_F(StageTest, SwitchToBWhenAStopsIsStoredAndPassedAsFailoverWithTwoOutputs) {
    const auto player = fakePlayer(folder_.path(), "sleep 30");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    EXPECT_FALSE(stage->failover());
    stage->setFailover(true);
    EXPECT_EQ(Preferences::text("failover"), "1");
    EXPECT_TRUE(StageWindow(LUMETRA_EXECUTABLE).failover()) << "a new window reads the stored choice";

    stage->setA(deviceID(*stage, loopbackA));
    stage->setlist().setSelection("");
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 13; }, 10s));
    const std::vector<std::string> soloArguments = linesOf(folder_.path() / "arguments");
    EXPECT_EQ(std::count(soloArguments.begin(), soloArguments.end(), "--failover"), 0)
        << "no B: nothing to switch to";
    stage->stop();
    std::filesystem::remove(folder_.path() / "arguments");

    stage->setB(deviceID(*stage, loopbackB));
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 16; }, 10s));
    const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
    const auto b = std::find(arguments.begin(), arguments.end(), "--b");
    ASSERT_LE(b + 3, arguments.end());
    EXPECT_EQ(std::vector<std::string>(b, b + 3), (std::vector<std::string>{"--b", loopbackB, "--failover"}));
    stage->stop();
    std::filesystem::remove(folder_.path() / "arguments");
    stage->setFailover(false);
    EXPECT_EQ(Preferences::text("failover"), "0");
}

TEST_F(StageTest, StartPassesBOnlyInSoloAndChecksAPairedStartBeforeLaunching) {
    const auto player = fakePlayer(folder_.path(), "sleep 30");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->setB(deviceID(*stage, loopbackB));
    stage->setlist().setSelection("");

    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    const std::string packageID = PlaybackTimeline::load(package_).packageID;
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 15; }, 10s));
    EXPECT_EQ(linesOf(folder_.path() / "arguments"),
              (std::vector<std::string>{"--run", std::filesystem::canonical(package_).string(), "--a", loopbackA,
                                        "--mode", "monitor", "--from", "0", "--live-control",
                                        "--gain", "-36", "--b", loopbackB, "--package-id", packageID}))
        << "nothing selected starts from frame 0; the child must find the package the window checked; neither "
           "output is the system default, so the player may refuse the default";
    stage->stop();
    EXPECT_EQ(stage->process(), nullptr);
    std::filesystem::remove(folder_.path() / "arguments");

    // Paired: refused without a launch while a check fails.
    stage->setB(deviceID(*stage, loopbackB));
    stage->pair().setRole(int(PairRole::primary));
    stage->pair().setPairKey(QString::fromStdString(std::string(64, 'b')));
    stage->pair().setPairAddress("  ");
    stage->pair().setStartTime(secondsAhead(60));
    stage->start();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->error(), "Enter the standby address, for example 192.168.0.245:45000.");
    stage->pair().setPairAddress("127.0.0.1:45000");
    stage->pair().setStartTime(secondsAhead(4));
    stage->start();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->error(), "The start time must be 5 seconds to 15 minutes away, the same on both machines.");
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "arguments"));

    // Accepted: the second song's start frame, no B, the key only on the
    // descriptor it names.
    stage->setlist().setSelection("song-2");
    stage->setB(deviceID(*stage, loopbackB));
    stage->pair().setRole(int(PairRole::primary));
    const QDateTime start = secondsAhead(120);
    stage->pair().setStartTime(start);
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 19; }, 10s));
    const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
    EXPECT_EQ(arguments[7], std::to_string(5 * rate));
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 11, arguments.end()),
              (std::vector<std::string>{"--primary", "127.0.0.1:45000", "--start-utc",
                                        std::to_string(start.toSecsSinceEpoch()), "--pair-key-fd", "3",
                                        "--package-id", packageID}));
    EXPECT_EQ(fileText(folder_.path() / "arguments.key"), std::string(64, 'b'));
    EXPECT_EQ(stage->pair().pairStatusLine(), "Two machines: Waiting for the start");
    stage->stop();
}

TEST_F(StageTest, AFailingChildLeavesItsFailureLineAndIsCleared) {
    // Two lines go to standard error to show that the window picks the failure line, not the first
    // thing the child printed. The exit code of 1 ends the child without any call to stop.
    const auto player = fakePlayer(folder_.path(), "echo 'notice one' >&2; echo 'Failed: The show is gone.' >&2; exit 1");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    // The child has not announced that it is opening the audio, so the window is still in the
    // first of its starting states.
    EXPECT_EQ(stage->statusText(), "Starting… verifying the package");
    ASSERT_TRUE(spinUntil([&] { return stage->process() == nullptr; }, 10s));
    EXPECT_EQ(stage->error(), "Failed: The show is gone.");
    EXPECT_EQ(stage->statusText(), "Failed: The show is gone.");
    EXPECT_FALSE(stage->hasReport());
}

TEST_F(StageTest, AnOutputLineShowsTheFramesTheAudioServerDropped) {
    PlaybackReport report;
    report.packageID = "p";
    report.totalFrames = 10 * rate;
    report.position = rate;
    EndpointReport quiet;
    quiet.name = "Lumetra Loopback A";
    quiet.underrunFrames = 3;
    EndpointReport dropping = quiet;
    dropping.name = "Lumetra Loopback B";
    dropping.serverDropouts = 512;
    report.endpoints = {quiet, dropping};
    const std::string line = nlohmann::json{{"report", report.toJSON()}}.dump();
    const auto player = fakePlayer(folder_.path(), "echo '{\"openingAudio\":true}'; echo '" + line + "'; exec sleep 60");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return stage->hasReport(); }, 5s));
    const QStringList lines = stage->outputs().endpointLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), "Lumetra Loopback A · missing 3 · clock 0 frames");
    EXPECT_EQ(lines[1].toStdString(), "Lumetra Loopback B · missing 3 · clock 0 frames · server dropouts 512");
    stage->stop();
}

TEST_F(StageTest, AWideOutputPlayingThePatchIsMeteredByItsGroups) {
    // The fixture's patch: music to FOH ports 1–2, click to IEM port 3.
    PlaybackReport report;
    report.packageID = "p";
    report.totalFrames = 10 * rate;
    report.position = rate;
    EndpointReport wide;
    wide.name = "Lumetra Loopback 64";
    wide.firstHostTime = 1;
    wide.peaks = {0.1f, 0.5f, 1.0f, 0.0f};
    report.endpoints = {wide};
    const std::string line = nlohmann::json{{"report", report.toJSON()}}.dump();
    struct Case {
        RouteMode mode;
        std::vector<std::tuple<std::string, double, bool>> bars;  // label, level, clipped
    };
    // 0.5 is −6 dB: 0.9 of the −60 … 0 dB scale.
    const double halfScale = (20 * std::log10(0.5) + 60) / 60;
    for (const Case& c : {Case{RouteMode::patch, {{"FOH", halfScale, false}, {"CLK", 1.0, true}}},
                          Case{RouteMode::monitor, {{"1–4", 1.0, true}}}}) {
        SCOPED_TRACE(routeModeID(c.mode));
        const auto player =
            fakePlayer(folder_.path(), "echo '{\"openingAudio\":true}'; echo '" + line + "'; exec sleep 60");
        const auto stage = loadedStage("en", player, scriptedDevices_);
        stage->setMode(int(c.mode));
        stage->setA(deviceID(*stage, loopbackA));
        stage->start();
        ASSERT_NE(stage->process(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return stage->hasReport(); }, 5s));
        const QVariantList meters = stage->outputs().meters();
        ASSERT_EQ(meters.size(), 1);
        const QVariantList bars = meters[0].toMap()["bars"].toList();
        ASSERT_EQ(size_t(bars.size()), c.bars.size());
        for (size_t k = 0; k < c.bars.size(); ++k) {
            const QVariantMap bar = bars[qsizetype(k)].toMap();
            EXPECT_EQ(bar["label"].toString().toStdString(), std::get<0>(c.bars[k]));
            EXPECT_NEAR(bar["level"].toDouble(), std::get<1>(c.bars[k]), 1e-6);
            EXPECT_EQ(bar["clipped"].toBool(), std::get<2>(c.bars[k]));
        }
        stage->stop();
    }
}

// Uptime that moves only when told.
class ManualClock final : public PairClock {
public:
    double uptime() const override { return uptime_.load(); }
    // Derived from the same value as uptime, in nanoseconds: 5000 s is 5e12. The two can never
    // drift apart when the clock is moved.
    uint64_t hostTime() const override { return uint64_t(uptime_.load() * 1e9); }
    // The load and the store are two separate steps, so just one thread may advance the clock;
    // otherwise one of two simultaneous steps could be lost.
    void advance(double seconds) { uptime_.store(uptime_.load() + seconds); }

private:
    // Atomic so that the clock can be read from another thread while the test moves it.
    std::atomic<double> uptime_{5000.0};
};

TEST_F(StageTest, AChildSilentAfterOpeningTheAudioIsStoppedAfterTwelveSeconds) {
    // Ignores "stop", the end of its input and SIGTERM is its only way out.
    const auto player = fakePlayer(folder_.path(), "echo '{\"openingAudio\":true}'; exec sleep 60");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    ManualClock clock;
    stage->useClock(clock);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    // The clock may move only after the window has seen the child's announcement, because the
    // allowed time is counted from there. Moved earlier, the step would fall before the start of
    // the count and the sums below would not hold.
    ASSERT_TRUE(spinUntil([&] { return stage->statusText() == "Starting… opening the outputs"; }, 5s));
    // This takes the count to 11.9 s and the later step of 0.2 to 12.1 s, so the two checks
    // enclose the limit closely without twelve seconds of real waiting.
    clock.advance(StageProcess::startupSeconds - 0.1);
    // Real time in which a check that fires too early would show itself, although the manual clock
    // stands still.
    spinUntil([] { return false; }, 300ms);
    EXPECT_NE(stage->process(), nullptr) << "stopped before its twelve seconds were up";
    EXPECT_TRUE(stage->error().isEmpty());
    clock.advance(0.2);
    ASSERT_TRUE(spinUntil([&] { return stage->process() == nullptr; }, 10s));
    EXPECT_EQ(stage->error(), "The audio server took too long to start. Choose the output again.");
}

TEST_F(StageTest, AChildKilledAfterStopIsReported) {
    // Deaf to "stop", the end of its input and SIGTERM, as a player stuck in
    // a disk read is.
    const auto player = fakePlayer(folder_.path(), "trap '' TERM; exec sleep 60");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(folder_.path() / "arguments.key"); }, 10s));
    stage->stop();
    // The window lets go of the child at once and is ready again, while the forced end is still
    // pending; its message therefore arrives later, over a status that already said Ready.
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->statusText(), "Ready");
    // The limit leaves ample room beyond the 3 s of grace named in the message.
    ASSERT_TRUE(spinUntil([&] { return stage->error() != ""; }, 15s));
    EXPECT_EQ(stage->error(), "The player did not end within 3 s of being told to stop and was forced to quit.");
}

TEST_F(StageTest, ASoloStartPlaysReportsSwitchesAndStops) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    const auto stage = loadedStage("en");
    stage->setA(deviceID(*stage, loopbackA));
    stage->setB(deviceID(*stage, loopbackB));
    EXPECT_TRUE(stage->mainEnabled());
    EXPECT_FALSE(stage->switchEnabled());
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    EXPECT_FALSE(stage->languageEnabled());
    EXPECT_FALSE(stage->settingsEnabled());
    EXPECT_EQ(stage->mainText(), "Hold to Stop");
    // Honest states with the real player: starting until its outputs run.
    std::vector<std::string> states{stage->statusText().toStdString()};
    ASSERT_TRUE(spinUntil(
        [&] {
            if (states.back() != stage->statusText().toStdString()) {
                states.push_back(stage->statusText().toStdString());
            }
            return stage->playing();
        },
        15s))
        << stage->error().toStdString();
    EXPECT_EQ(states, (std::vector<std::string>{"Starting… verifying the package", "Starting… opening the outputs",
                                                "Playing"}));

    ASSERT_TRUE(spinUntil([&] { return stage->report() && stage->report()->warmReady && stage->report()->position > 0; },
                          15s))
        << stage->error().toStdString();
    EXPECT_TRUE(stage->switchEnabled());
    EXPECT_EQ(stage->setlist().currentID(), "song-1");
    EXPECT_EQ(stage->outputs().outputLine(), "Current output: A");
    const QStringList lines = stage->outputs().endpointLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Lumetra Loopback A · missing ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Lumetra Loopback B · missing ")) << lines[1].toStdString();
    const int64_t before = stage->report()->position;
    ASSERT_TRUE(spinUntil([&] { return stage->report()->position > before; }, 5s)) << "the report lines move";

    stage->switchOutputs();
    EXPECT_EQ(stage->error(), "");
    ASSERT_TRUE(spinUntil([&] { return stage->report()->cutShowFrame.has_value(); }, 5s));
    ASSERT_TRUE(spinUntil([&] { return stage->outputs().outputLine() == "Current output: B"; }, 5s));
    EXPECT_EQ(stage->report()->activeOutput, 1);

    stage->stop();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->statusText(), "Ready");
    EXPECT_TRUE(stage->hasReport()) << "the last report stays visible";
    EXPECT_TRUE(spinUntil([&] { return !playerRunsOn(std::filesystem::canonical(package_)); }, 1500ms))
        << "the player ends within about a second of Stop";
}

// One report line as the player writes it; `running` says whether its one
// output has started.
std::string reportLine(bool running, int64_t position) {
    PlaybackReport report;
    report.position = position;
    report.totalFrames = 10 * 48000;
    EndpointReport endpoint;
    endpoint.name = "Lumetra Loopback A";
    endpoint.firstHostTime = running ? 1 : 0;
    report.endpoints.push_back(endpoint);
    std::string line = StageEvent::reporting(report).line();
    line.pop_back();
    return line;
}

TEST_F(StageTest, StartingLastsUntilTheOutputsRunAndARefusalEndsAtTheNextGoodReport) {
    // The pauses of 0.5 s hold each state long enough for the polling to see it. "read command"
    // blocks until the window sends a line, so the refusal answers the switch. The 0.7 s after it
    // keeps the message up long enough to be observed before the report at position 200 clears it.
    const std::string script = "sleep 0.5; echo '{\"openingAudio\":true}'; sleep 0.5; echo '" +
                               reportLine(false, 0) + "'; sleep 0.5; echo '" + reportLine(true, 100) +
                               "'; read command; echo '{\"error\":\"Switch refused.\"}'; sleep 0.7; echo '" +
                               reportLine(true, 200) + "'; exec sleep 30";
    const auto stage = loadedStage("en", fakePlayer(folder_.path(), script), scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    std::vector<std::string> states{stage->statusText().toStdString()};
    EXPECT_TRUE(stage->starting());
    ASSERT_TRUE(spinUntil(
        [&] {
            if (states.back() != stage->statusText().toStdString()) {
                states.push_back(stage->statusText().toStdString());
            }
            return stage->playing();
        },
        10s));
    EXPECT_EQ(states, (std::vector<std::string>{"Starting… verifying the package", "Starting… opening the outputs",
                                                "Playing"}))
        << "a report of outputs not yet running is still a start";

    // This sends the line that the script's read is waiting for.
    stage->switchOutputs();
    ASSERT_TRUE(spinUntil([&] { return stage->error() == "Switch refused."; }, 5s));
    ASSERT_TRUE(spinUntil([&] { return stage->error().isEmpty(); }, 5s)) << "the next good report clears it";
    EXPECT_EQ(stage->report()->position, 200);
    EXPECT_EQ(stage->statusText(), "Playing");
    stage->stop();
}

TEST_F(StageTest, APairedStartCountsDownToTheStartTime) {
    const auto player = fakePlayer(folder_.path(), "echo '{\"openingAudio\":true}'; exec sleep 30");
    const auto stage = loadedStage("en", player, scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->pair().setRole(int(PairRole::standby));
    stage->pair().setPairKey(QString::fromStdString(std::string(64, 'c')));
    stage->pair().setPairAddress("127.0.0.1:45000");
    stage->pair().setStartTime(secondsAhead(95));
    // This process's bus has no keychain: that notice comes first and goes
    // with the start.
    spinUntil([&] { return !stage->error().isEmpty(); }, 3s);
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return stage->statusText().startsWith("Starting… show in 1:3"); }, 5s))
        << stage->statusText().toStdString();
    const QString first = stage->statusText();
    ASSERT_TRUE(spinUntil([&] { return stage->statusText() != first; }, 3s)) << "it counts down by itself";
    EXPECT_TRUE(stage->statusText().startsWith("Starting… show in 1:")) << stage->statusText().toStdString();
    stage->setLanguage("zh");
    EXPECT_TRUE(stage->statusText().startsWith("啟動中…距開演1:")) << stage->statusText().toStdString();
    stage->stop();
}

TEST_F(StageTest, TheOutputLevelIsAPreferencePassedToThePlayerAndFixedWhileItPlays) {
    Preferences::remove(StageWindow::levelPreferenceKey);
    {
        const auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"), scriptedDevices_);
        EXPECT_EQ(stage->level(), StageWindow::testLevel);
        EXPECT_EQ(stage->levelCaption(),
                  "Output level −36 dB (the test level). The stereo preview carries FOH music only.");
        const struct {
            int asked, kept;
        } clamps[] = {{-70, -60}, {5, 0}, {-12, -12}};
        for (const auto& c : clamps) {
            SCOPED_TRACE(c.asked);
            stage->setLevel(c.asked);
            EXPECT_EQ(stage->level(), c.kept);
        }
        EXPECT_EQ(stage->levelText(), "−12 dB");
        EXPECT_EQ(stage->levelCaption(), "Output level −12 dB (above the test level of −36 dB). The stereo preview "
                                         "carries FOH music only.");
        stage->setLanguage("zh");
        EXPECT_EQ(stage->levelCaption(), "輸出電平 −12 dB（高於試用電平−36 dB）。立體聲試聽只送FOH音樂。");
        stage->setLevel(0);
        stage->setA(deviceID(*stage, loopbackA));
        stage->start();
        ASSERT_NE(stage->process(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 12; }, 10s));
        const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
        EXPECT_EQ(std::vector<std::string>(arguments.begin() + 9, arguments.begin() + 11),
                  (std::vector<std::string>{"--gain", "0"}));
        EXPECT_FALSE(stage->levelEnabled());
        stage->setLevel(-20);
        EXPECT_EQ(stage->level(), 0) << "fixed while a show plays";
        stage->stop();
    }
    // A new window (a restart) plays at the level the operator left.
    StageWindow again(LUMETRA_EXECUTABLE);
    EXPECT_EQ(again.level(), 0);
    Preferences::setText(StageWindow::levelPreferenceKey, "loud");
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).level(), StageWindow::testLevel) << "an unreadable level is the quiet one";
    Preferences::remove(StageWindow::levelPreferenceKey);
}

TEST_F(StageTest, AShowStartedAtZeroDecibelsPlaysAtUnityGain) {
    Preferences::remove(StageWindow::levelPreferenceKey);
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // The real player as the child, recording what reaches loopback A.
    const std::filesystem::path captures = folder_.path() / "captures";
    const PlaybackTimeline timeline = PlaybackTimeline::load(package_);
    // The frames the loopback should receive: the stereo preview of the show, unchanged by a gain
    // of 0 dB.
    const Frames unity = previewTimesGain(timeline, 0);
    // 1.9 s of frames. The recording lasts 2 s, and the tenth of a second kept back allows for the
    // show beginning a little after the recording does.
    const int64_t span = 2 * rate - rate / 10;
    retryWhileGaps([&](int attempt) {
        // Each attempt records into a folder of its own, so a repeat cannot read the recording of
        // the one before.
        const std::filesystem::path dir = captures / std::to_string(attempt);
        std::filesystem::create_directories(captures);
        // The wrapper passes on the window's own arguments through "$@" and adds the recording
        // options. With exec the real player takes the wrapper's place as the window's child, and
        // the limit of 2 s ends it without a stop.
        const auto player = fakePlayer(folder_.path(), "exec '" + std::string(LUMETRA_EXECUTABLE) +
                                                           "' \"$@\" --capture '" + dir.string() + "' --seconds 2");
        const auto stage = loadedStage("en", player);
        stage->setLevel(0);
        stage->setA(deviceID(*stage, loopbackA));
        stage->start();
        // EXPECT is used throughout this lambda because the ASSERT macros return without a value,
        // which does not compile in a function that returns a Match. The HasFailure check below
        // does the leaving instead.
        EXPECT_NE(stage->process(), nullptr) << stage->error().toStdString();
        EXPECT_TRUE(spinUntil([&] { return stage->process() == nullptr; }, 20s));
        EXPECT_EQ(stage->error().toStdString(), "");
        if (HasFailure()) {
            return Match::wrong;
        }
        const Frames recording = readCapture(dir / "input-0.f32");
        // The index of the first frame that is not silent lines the recording up with frame 0 of
        // the show; a negative index means that nothing was heard at all.
        const int64_t k = firstSounding(recording);
        if (k < 0) {
            ADD_FAILURE() << "the recording is silent";
            return Match::wrong;
        }
        return holdsShowFrom(recording, k, unity, 0, span);
    });
    // The level of 0 dB was stored by setLevel, so it is removed to keep later windows at the
    // quiet default.
    Preferences::remove(StageWindow::levelPreferenceKey);
}

TEST_F(StageTest, ALanguageGivenToOneLaunchIsNotStored) {
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    // The stored language is made to differ from the one given to the launch; with the same
    // language in both places the test could not tell whether the launch's was stored.
    stage.setLanguage("zh");
    stage.useLanguageForThisLaunch("en");
    EXPECT_EQ(stage.language(), "en");
    EXPECT_EQ(stage.statusText(), "Ready");
    EXPECT_EQ(Preferences::text("showLanguage"), "zh") << "the stored choice stays";
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).language(), "zh");
    // The stored value is already "zh", so the window must compare with the language in use, not
    // with the preference, or this choice would have no effect.
    stage.setLanguage("zh");
    EXPECT_EQ(stage.statusText(), "待命") << "the operator's choice replaces the launch's";
}

TEST_F(StageTest, ArrowKeysMoveTheSelectionWithinTheSetlist) {
    const auto stage = loadedStage("en");
    const struct {
        int step;
        const char* selected;
    } moves[] = {{-1, "song-1"}, {1, "song-2"}, {1, "song-2"}, {-1, "song-1"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.step);
        stage->setlist().moveSelection(move.step);
        EXPECT_EQ(stage->setlist().selection(), move.selected);
    }
}

// The node name of the test sink shown as `name`.
std::string sinkNodeName() { return "lumetra_hotplug_" + std::to_string(::getpid()); }

// Adds a two-channel sink shown as `name` to the private audio server, or
// removes it; true when pw-cli did it.
bool createSink(const std::string& name) {
    // The shown name ends up in double quotes inside a single-quoted shell argument, so it must
    // contain neither kind of quote. object.linger keeps the sink alive after pw-cli has exited,
    // and timeout keeps a server that does not answer from hanging the test.
    const std::string command = "timeout 5 pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                "node.name=" + sinkNodeName() + " node.description=\"" + name +
                                "\" media.class=Audio/Sink audio.channels=2 audio.position=[FL FR] "
                                "object.linger=true }' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
bool destroySink() {
    return std::system(("timeout 5 pw-cli destroy " + sinkNodeName() + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(StageTest, TheDeviceListFollowsTheServerAndAChosenDeviceThatLeavesIsShownMissing) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    if (std::system("command -v pw-cli >/dev/null") != 0) {
        GTEST_SKIP() << "pw-cli is not installed";
    }
    const std::string name = "Lumetra Hotplug " + std::to_string(::getpid());
    const auto stage = loadedStage("en");
    // An ID of 0 stands for a name that is not in the list, which is how the waits below detect
    // arrival and departure.
    ASSERT_EQ(deviceID(*stage, name), 0u);
    const auto waited = [](auto since) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                    since).count()) + " ms";
    };

    ASSERT_TRUE(createSink(name));
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(spinUntil([&] { return deviceID(*stage, name) != 0; }, 5s)) << "a device added while the window runs";
    std::cout << "[ measured ] added device listed after " << waited(since) << "\n";
    const uint added = deviceID(*stage, name);
    const QVariantList choices = stage->deviceAChoices();
    EXPECT_TRUE(std::any_of(choices.begin(), choices.end(), [&](const QVariant& choice) {
        return choice.toMap()["value"].toUInt() == added;
    }));

    // Chosen, then gone: still chosen, shown missing, nothing else takes its
    // place and nothing can start on it.
    stage->setA(added);
    // The main control is enabled with the sink chosen, so the refused start further down is due
    // to the missing device and not to some other setting.
    EXPECT_TRUE(stage->mainEnabled());
    ASSERT_TRUE(destroySink());
    since = std::chrono::steady_clock::now();
    ASSERT_TRUE(spinUntil([&] { return deviceID(*stage, name) == 0; }, 5s)) << "a removed device leaves the list";
    std::cout << "[ measured ] removed device left the list after " << waited(since) << "\n";
    EXPECT_EQ(stage->a(), added);
    EXPECT_EQ(stage->deviceNote(), QString::fromStdString("Device A \"" + name + "\" is missing."));
    // The index must point to an entry that is kept for the missing device, with its old ID, so
    // the chooser does not fall back to another device.
    const QVariantMap shown = stage->deviceAChoices()[stage->aIndex()].toMap();
    EXPECT_EQ(shown["value"].toUInt(), added);
    EXPECT_EQ(shown["text"].toString(), QString::fromStdString(name + " — missing"));
    stage->setLanguage("zh");
    EXPECT_EQ(stage->deviceNote(), QString::fromStdString("A裝置「" + name + "」已消失。"));
    stage->start();
    EXPECT_EQ(stage->process(), nullptr);

    // Back under its name (with a new id): found again.
    ASSERT_TRUE(createSink(name));
    ASSERT_TRUE(spinUntil([&] { return deviceID(*stage, name) != 0; }, 5s));
    // The window has to take over the new ID by matching the name; holding on to the old ID would
    // leave the choice pointing at a node that no longer exists.
    EXPECT_EQ(stage->a(), deviceID(*stage, name));
    EXPECT_EQ(stage->deviceNote(), "");
    // The sink outlives pw-cli, so the test has to remove it.
    EXPECT_TRUE(destroySink());
}

// A device that goes away during a show and comes back: while the show
// still plays, the picker finds it again by name instead of calling it
// missing.
TEST_F(StageTest, ADeviceThatReturnsDuringAShowIsNoLongerShownMissing) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    if (std::system("command -v pw-cli >/dev/null") != 0) {
        GTEST_SKIP() << "pw-cli is not installed";
    }
    const std::string name = "Lumetra Hotplug " + std::to_string(::getpid());
    const auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"));
    ASSERT_TRUE(createSink(name));
    ASSERT_TRUE(spinUntil([&] { return deviceID(*stage, name) != 0; }, 5s));
    stage->setA(deviceID(*stage, name));
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(destroySink());
    ASSERT_TRUE(spinUntil([&] { return !stage->deviceNote().isEmpty(); }, 5s));
    ASSERT_TRUE(createSink(name));
    ASSERT_TRUE(spinUntil([&] { return deviceID(*stage, name) != 0; }, 5s));
    EXPECT_TRUE(spinUntil([&] { return stage->deviceNote().isEmpty(); }, 2s)) << stage->deviceNote().toStdString();
    EXPECT_EQ(stage->a(), deviceID(*stage, name));
    EXPECT_FALSE(stage->deviceAChoices()[stage->aIndex()].toMap()["text"].toString().contains("missing"));
    EXPECT_NE(stage->process(), nullptr);
    stage->stop();
    EXPECT_TRUE(destroySink());
}

TEST_F(StageTest, AStalledLoadIsReportedAndCanBeCancelled) {
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    // The first load hangs like a read from a stalled network folder until
    // the test lets it go; later loads read the package.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto stalls = std::make_shared<std::atomic<bool>>(true);
    stage.useLoader([released, stalls](const std::filesystem::path& path) {
        if (stalls->exchange(false)) {
            released.wait();
        }
        return PlaybackTimeline::load(path);
    });
    stage.load(QString::fromStdString(package_.string()));
    EXPECT_TRUE(stage.busy());
    EXPECT_EQ(stage.statusText(), "Checking media and outputs…");
    ASSERT_TRUE(spinUntil([&] { return stage.loadSlow(); }, 10s));
    EXPECT_EQ(stage.statusText(), "Checking the package has taken over 5 s (a stalled network folder?). You can cancel it.");
    stage.setLanguage("zh");
    EXPECT_EQ(stage.statusText(), "演出包檢查超過5秒仍未完成（網路磁碟停住了？），可以取消。");
    EXPECT_FALSE(stage.openEnabled());

    stage.cancelLoad();
    EXPECT_FALSE(stage.busy());
    EXPECT_FALSE(stage.loadSlow());
    EXPECT_TRUE(stage.openEnabled());
    EXPECT_TRUE(stage.settingsEnabled());
    EXPECT_EQ(stage.statusText(), "待命");

    // Another load goes ahead while the first still hangs; when the first
    // comes back at last, its result is dropped.
    stage.load(QString::fromStdString(package_.string()));
    ASSERT_TRUE(spinUntil([&] { return !stage.busy(); }, 30s));
    ASSERT_TRUE(stage.hasTimeline()) << stage.error().toStdString();
    stage.setlist().setSelection("song-2");
    release->set_value();
    spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(stage.setlist().selection(), "song-2") << "the cancelled load's result replaced the show";
    EXPECT_FALSE(stage.busy());
}

} // namespace
} // namespace lumetra

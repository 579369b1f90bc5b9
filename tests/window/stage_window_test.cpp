// The operator window's state and actions, with the real player (or a
// stand-in script) as its child and the private audio server's loopback
// devices as outputs.
#include "stage_fixture.h"

#include "base/preferences.h"
#include "pair/pair_setup.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A start time `ahead` whole seconds after the current whole second.
QDateTime secondsAhead(int64_t ahead) {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + ahead);
}

TEST_F(StageTest, OpenShowLoadsInTheBackgroundAndSelectsTheFirstSong) {
    const auto stage = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE);
    stage->setLanguage("en");
    EXPECT_EQ(stage->title(), "QIRAL Lumetra");
    stage->appear({"lumetra", "--open-show", QString::fromStdString(package_.string())});
    EXPECT_TRUE(stage->busy()) << "the package is verified off the main thread";
    EXPECT_EQ(stage->statusText(), "Checking media and outputs…");
    EXPECT_FALSE(stage->openEnabled());
    ASSERT_TRUE(spinUntil([&] { return !stage->busy(); }, 30s));
    ASSERT_TRUE(stage->hasTimeline()) << stage->error().toStdString();
    EXPECT_EQ(stage->selection(), "song-1");
    EXPECT_EQ(stage->title(), "巡演 Tour");
    EXPECT_EQ(stage->subtitle(), "2 songs · 48000 Hz");
    stage->setLanguage("zh");
    EXPECT_EQ(stage->subtitle(), "2首 · 48000 Hz");
    EXPECT_EQ(stage->setlist()[1].toMap()["start"].toString(), "5.0");

    // A failed load says why and keeps the show that was there.
    stage->setLanguage("en");
    stage->load(QString::fromStdString((folder_.path() / "missing").string()));
    ASSERT_TRUE(spinUntil([&] { return !stage->busy(); }, 30s));
    EXPECT_NE(stage->error(), "");
    EXPECT_EQ(stage->statusText(), stage->error());
    EXPECT_EQ(stage->title(), "巡演 Tour");

    // "--open-show" with nothing after it is ignored, and appearing twice
    // does nothing the second time.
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
    EXPECT_EQ(stage.roleChoices()[2].toMap()["text"].toString(), "Standby");
    EXPECT_EQ(stage.modeChoices()[1].toMap()["text"].toString(), "Show package multichannel patch");
    stage.setLanguage("zh");
    EXPECT_EQ(Preferences::text("showLanguage"), "zh");
    EXPECT_EQ(stage.statusText(), "待命");
    EXPECT_EQ(stage.roleChoices()[2].toMap()["text"].toString(), "備機");
    EXPECT_EQ(stage.modeChoices()[0].toMap()["text"].toString(), "FOH立體聲試聽");
    EXPECT_EQ(StageWindow(LUMETRA_EXECUTABLE).language(), "zh") << "a new window reads the stored language";
}

TEST_F(StageTest, TheStartTimeDefaultsToAWholeMinuteAtLeastThreeMinutesAhead) {
    const auto at = [](int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds); };
    EXPECT_EQ(StageWindow::defaultStartTime(at(1'800'000'000)).toSecsSinceEpoch(), 1'800'000'180 + 0);
    EXPECT_EQ(StageWindow::defaultStartTime(at(1'800'000'001)).toSecsSinceEpoch(), 1'800'000'240);
    EXPECT_EQ(StageWindow::defaultStartTime(at(1'799'999'999)).toSecsSinceEpoch(), 1'800'000'180);
}

TEST_F(StageTest, RoleAndKeyControls) {
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    stage.setB(5);
    stage.setRole(int(PairRole::primary));
    EXPECT_EQ(stage.b(), 0u) << "a paired machine plays one output";
    EXPECT_FALSE(stage.deviceBEnabled());
    EXPECT_EQ(stage.deviceBChoices()[0].toMap()["text"].toString(), "No device B with two Macs");
    EXPECT_EQ(stage.pairStatusLine(), "") << "shown only while a child runs";
    stage.setRole(int(PairRole::solo));
    EXPECT_EQ(stage.deviceBChoices()[0].toMap()["text"].toString(), "No device B");

    EXPECT_FALSE(stage.copyEnabled());
    stage.generateKey();
    EXPECT_TRUE(PairSetup::validKey(stage.pairKey().toStdString()));
    EXPECT_TRUE(stage.copyEnabled());
    stage.copyKey();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), stage.pairKey());

    // The key is a secret: whatever the keychain did with it, it never
    // reaches the settings file.
    const QString key = stage.pairKey();
    spinUntil([] { return false; }, 300ms);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path file =
        std::filesystem::path(config ? config : std::string(std::getenv("HOME")) + "/.config") / "QIRAL/Lumetra.conf";
    EXPECT_EQ(fileText(file).find(key.toStdString()), std::string::npos);
}

TEST_F(StageTest, ACopiedKeyLeavesTheClipboardUnlessSomethingElseWasCopied) {
    EXPECT_EQ(StageWindow::clipboardKeyLifetime, 60s);
    StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setClipboardKeyLifetime(300ms);
    QClipboard* clipboard = QGuiApplication::clipboard();
    stage.generateKey();
    stage.copyKey();
    EXPECT_EQ(clipboard->text(), stage.pairKey());
    EXPECT_TRUE(spinUntil([&] { return clipboard->text().isEmpty(); }, 5s)) << "the key is still on the clipboard";

    stage.copyKey();
    clipboard->setText("Encore: 終曲 Finale");
    spinUntil([] { return false; }, 700ms);
    EXPECT_EQ(clipboard->text(), "Encore: 終曲 Finale") << "what the operator copied since stays";
}

TEST_F(StageTest, AnOldKeyInTheSettingsIsReadWhenTheKeychainHasNone) {
    const std::string key(64, 'c');
    Preferences::setText("pairKey", key);
    StageWindow stage(LUMETRA_EXECUTABLE);
    EXPECT_TRUE(spinUntil([&] { return stage.pairKey() == QString::fromStdString(key); }, 5s));
    Preferences::remove("pairKey");
}

TEST_F(StageTest, SwitchToBWhenAStopsIsStoredAndPassedAsFailoverWithTwoOutputs) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    const auto player = fakePlayer(folder_.path(), "sleep 30");
    const auto stage = loadedStage("en", player);
    EXPECT_FALSE(stage->failover());
    stage->setFailover(true);
    EXPECT_EQ(Preferences::text("failover"), "1");
    EXPECT_TRUE(StageWindow(LUMETRA_EXECUTABLE).failover()) << "a new window reads the stored choice";

    stage->setA(deviceID(*stage, loopbackA));
    stage->setSelection("");
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 10; }, 10s));
    EXPECT_EQ(linesOf(folder_.path() / "arguments").back(), "--allow-default") << "no B: nothing to switch to";
    stage->stop();
    std::filesystem::remove(folder_.path() / "arguments");

    stage->setB(deviceID(*stage, loopbackB));
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 13; }, 10s));
    const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
    EXPECT_EQ(std::vector<std::string>(arguments.end() - 3, arguments.end()),
              (std::vector<std::string>{"--b", loopbackB, "--failover"}));
    stage->stop();
    std::filesystem::remove(folder_.path() / "arguments");
    stage->setFailover(false);
    EXPECT_EQ(Preferences::text("failover"), "0");
}

TEST_F(StageTest, StartPassesBOnlyInSoloAndChecksAPairedStartBeforeLaunching) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    const auto player = fakePlayer(folder_.path(), "sleep 30");
    const auto stage = loadedStage("en", player);
    stage->setA(deviceID(*stage, loopbackA));
    stage->setB(deviceID(*stage, loopbackB));
    stage->setSelection("");

    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    const std::string packageID = PlaybackTimeline::load(package_).packageID;
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 14; }, 10s));
    EXPECT_EQ(linesOf(folder_.path() / "arguments"),
              (std::vector<std::string>{"--run", std::filesystem::canonical(package_).string(), "--a", loopbackA,
                                        "--mode", "monitor", "--from", "0", "--live-control", "--allow-default",
                                        "--b", loopbackB, "--package-id", packageID}))
        << "nothing selected starts from frame 0; the child must find the package the window checked";
    stage->stop();
    EXPECT_EQ(stage->process(), nullptr);
    std::filesystem::remove(folder_.path() / "arguments");

    // Paired: refused without a launch while a check fails.
    stage->setB(deviceID(*stage, loopbackB));
    stage->setRole(int(PairRole::primary));
    stage->setPairKey(QString::fromStdString(std::string(64, 'b')));
    stage->setPairAddress("  ");
    stage->setStartTime(secondsAhead(60));
    stage->start();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->error(), "Enter the standby address, for example 192.168.0.245:45000.");
    stage->setPairAddress("127.0.0.1:45000");
    stage->setStartTime(secondsAhead(4));
    stage->start();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->error(), "The start time must be 5 seconds to 15 minutes away, the same on both Macs.");
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "arguments"));

    // Accepted: the second song's start frame, no B, the key only in the
    // environment.
    stage->setSelection("song-2");
    stage->setB(deviceID(*stage, loopbackB));
    stage->setRole(int(PairRole::primary));
    const QDateTime start = secondsAhead(120);
    stage->setStartTime(start);
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return linesOf(folder_.path() / "arguments").size() >= 16; }, 10s));
    const std::vector<std::string> arguments = linesOf(folder_.path() / "arguments");
    EXPECT_EQ(arguments[7], std::to_string(5 * rate));
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 10, arguments.end()),
              (std::vector<std::string>{"--primary", "127.0.0.1:45000", "--start-utc",
                                        std::to_string(start.toSecsSinceEpoch()), "--package-id", packageID}));
    EXPECT_EQ(fileText(folder_.path() / "arguments.key"), std::string(64, 'b'));
    EXPECT_EQ(stage->pairStatusLine(), "Two Macs: Waiting for the start");
    stage->stop();
}

TEST_F(StageTest, AFailingChildLeavesItsFailureLineAndIsCleared) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    const auto player = fakePlayer(folder_.path(), "echo 'notice one' >&2; echo 'Failed: The show is gone.' >&2; exit 1");
    const auto stage = loadedStage("en", player);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    EXPECT_EQ(stage->statusText(), "Playing");
    ASSERT_TRUE(spinUntil([&] { return stage->process() == nullptr; }, 10s));
    EXPECT_EQ(stage->error(), "Failed: The show is gone.");
    EXPECT_EQ(stage->statusText(), "Failed: The show is gone.");
    EXPECT_FALSE(stage->hasReport());
}

TEST_F(StageTest, AnOutputLineShowsTheFramesTheAudioServerDropped) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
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
    const auto stage = loadedStage("en", player);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return stage->hasReport(); }, 5s));
    const QStringList lines = stage->endpointLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), "Lumetra Loopback A · missing 3 · clock 0 frames");
    EXPECT_EQ(lines[1].toStdString(), "Lumetra Loopback B · missing 3 · clock 0 frames · server dropouts 512");
    stage->startOrStop();
}

TEST_F(StageTest, AChildSilentAfterOpeningTheAudioIsStoppedAfterTwelveSeconds) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // Ignores "stop", the end of its input and SIGTERM is its only way out.
    const auto player = fakePlayer(folder_.path(), "echo '{\"openingAudio\":true}'; exec sleep 60");
    const auto stage = loadedStage("en", player);
    stage->setA(deviceID(*stage, loopbackA));
    const auto started = std::chrono::steady_clock::now();
    stage->start();
    ASSERT_NE(stage->process(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return stage->process() == nullptr; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 12s);
    EXPECT_EQ(stage->error(), "Core Audio took too long to start. Choose the output again.");
}

TEST_F(StageTest, AChildKilledAfterStopIsReported) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    // Deaf to "stop", the end of its input and SIGTERM, as a player stuck in
    // a disk read is.
    const auto player = fakePlayer(folder_.path(), "trap '' TERM; exec sleep 60");
    const auto stage = loadedStage("en", player);
    stage->setA(deviceID(*stage, loopbackA));
    stage->start();
    ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(folder_.path() / "arguments.key"); }, 10s));
    stage->stop();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->statusText(), "Ready");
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
    EXPECT_EQ(stage->mainText(), "Stop");

    ASSERT_TRUE(spinUntil([&] { return stage->report() && stage->report()->warmReady && stage->report()->position > 0; },
                          15s))
        << stage->error().toStdString();
    EXPECT_TRUE(stage->switchEnabled());
    EXPECT_EQ(stage->currentID(), "song-1");
    EXPECT_EQ(stage->outputLine(), "Current output: A");
    const QStringList lines = stage->endpointLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Lumetra Loopback A · missing ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Lumetra Loopback B · missing ")) << lines[1].toStdString();
    const int64_t before = stage->report()->position;
    ASSERT_TRUE(spinUntil([&] { return stage->report()->position > before; }, 5s)) << "the report lines move";

    stage->switchOutputs();
    EXPECT_EQ(stage->error(), "");
    ASSERT_TRUE(spinUntil([&] { return stage->report()->cutFrame.has_value(); }, 5s));
    ASSERT_TRUE(spinUntil([&] { return stage->outputLine() == "Current output: B"; }, 5s));
    EXPECT_EQ(stage->report()->activeOutput, 1);

    stage->startOrStop();
    EXPECT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->statusText(), "Ready");
    EXPECT_TRUE(stage->hasReport()) << "the last report stays visible";
    EXPECT_TRUE(spinUntil([&] { return !playerRunsOn(std::filesystem::canonical(package_)); }, 1500ms))
        << "the player ends within about a second of Stop";
}

} // namespace
} // namespace lumetra

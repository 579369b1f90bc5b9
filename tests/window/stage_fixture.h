#pragma once

#include "engine/platform/audio_platform.h"
#include "engine/platform/output_device.h"
#include "event_loop_fixture.h"
#include "support/fake_audio_platform.h"
#include "support/test_files.h"
#include "window/stage_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

// True while some process runs the player on the package at `package`.
bool playerRunsOn(const std::filesystem::path& package);

// A stand-in player: a shell script that writes its arguments, one per
// line, to `arguments` (and the pair key handed on descriptor 3 to `arguments`.key), then
// runs `body`.
std::filesystem::path fakePlayer(const std::filesystem::path& folder, const std::string& body);
// The lines of a text file (the arguments a stand-in player wrote); none
// when it does not exist yet.
std::vector<std::string> linesOf(const std::filesystem::path& path);

// The operator window over a package of two five-second songs, with the
// real player as its child. Tests that play skip without the private audio
// server or when its loopback devices stay busy; tests that start a
// stand-in player list the scripted devices instead and need no server.
class StageTest : public ::testing::Test {
protected:
    static constexpr int64_t rate = 48000;
    static constexpr const char* loopbackA = "Lumetra Loopback A";
    static constexpr const char* loopbackB = "Lumetra Loopback B";

    // Writes the package to `package_` and lists loopbackA and loopbackB on
    // `scriptedDevices_`.
    void SetUp() override;
    void TearDown() override;
    // Forgets what a window remembers between launches (devices, routing,
    // role, last show, geometry); the start of every test does it.
    static void forgetSession();

    // Why the loopback devices cannot be played on; absent when they can.
    [[nodiscard]] static std::optional<std::string> loopbacksUnavailable();
    // The id of the device called `name` in the window's list; 0 when absent.
    [[nodiscard]] uint deviceID(const StageWindow& stage, const std::string& name) const;
    // A window that has appeared and loaded the package (in `language`),
    // listing the devices of `audioPlatform`.
    [[nodiscard]] std::unique_ptr<StageWindow> loadedStage(const std::string& language,
                                                           const std::filesystem::path& player = {},
                                                           AudioPlatform& audioPlatform = AudioPlatform::current());

    TemporaryFolder folder_;
    std::filesystem::path package_;
    std::filesystem::path runtime_;  // XDG_RUNTIME_DIR during the test
    std::optional<std::string> previousRuntime_;
    // Two free two-channel outputs named like the server's loopback devices,
    // neither the default; declared before any window, so it outlives them.
    FakeAudioPlatform scriptedDevices_;
};

} // namespace lumetra::testing

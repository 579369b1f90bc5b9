#include "stage_fixture.h"

#include "preferences/preferences.h"

#include "support/audio_server.h"
#include "tools/showwriter/show_writer.h"


#include <gtest/gtest.h>

#include <fstream>

namespace lumetra::testing {

namespace sw = lumetra::showwriter;
using namespace std::chrono_literals;

bool playerRunsOn(const std::filesystem::path& package) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end while it is read: its files then fail to read.
        std::string cmdline;
        std::string stat;
        try {
            std::ifstream file(entry.path() / "cmdline");
            cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            std::ifstream status(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        const bool zombie = stat.find(") Z ") != std::string::npos;
        if (!zombie && cmdline.find(std::string("--run") + '\0' + package.string() + '\0') != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::filesystem::path fakePlayer(const std::filesystem::path& folder, const std::string& body) {
    const std::filesystem::path script = folder / "fake-player";
    const std::filesystem::path arguments = folder / "arguments";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << arguments.string() << "'\n"
        << "{ key=$(cat <&3); } 2>/dev/null; printf '%s' \"$key\" > '" << arguments.string() << ".key'\n"
        << body << "\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

void StageTest::SetUp() {
    usePrivateServerWhenNoneIsNamed();
    // The players of this test offer their live-control sockets here, and
    // a window of this test attaches only to those.
    runtime_ = folder_.path() / "runtime";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    previousRuntime_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    forgetSession();
    package_ = folder_.path() / "演出 show";
    sw::ShowSpec show{.title = "巡演 Tour", .sampleRate = rate};
    show.songs.push_back({.id = "song-1", .title = "開場 Opening", .folder = "01", .frames = 5 * rate,
                          .stems = {{.role = "music", .channels = 2}}});
    show.songs.push_back({.id = "song-2", .title = "終曲 Finale", .folder = "02", .frames = 5 * rate,
                          .stems = {{.role = "music", .channels = 2}}});
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    (void)sw::writeShow(package_, show);
    scriptedDevices_.addDevice(71, loopbackA);
    scriptedDevices_.addDevice(72, loopbackB);
}

void StageTest::forgetSession() {
    for (const char* key : {StageWindow::outputAPreferenceKey, StageWindow::outputBPreferenceKey,
                            StageWindow::routingPreferenceKey, StagePair::rolePreferenceKey,
                            StageWindow::lastShowPreferenceKey, StageWindow::geometryPreferenceKey}) {
        Preferences::remove(key);
    }
}

void StageTest::TearDown() {
    forgetSession();
    if (previousRuntime_) {
        setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
}

std::optional<std::string> StageTest::loopbacksUnavailable() {
    if (auto missing = audioServerMissing({loopbackA, loopbackB})) {
        return missing;
    }
    // The server is shared, and the player refuses a device in use.
    const bool free = spinUntil(
        [] {
            // One loopback in use is enough to go on waiting; one that is not listed does not hold
            // up the wait.
            for (const OutputDevice& device : OutputDevice::outputs()) {
                if ((device.name == loopbackA || device.name == loopbackB) && device.inUse) {
                    return false;
                }
            }
            return true;
        },
        60s);
    if (!free) {
        return "the loopback devices stay in use by another program";
    }
    return std::nullopt;
}

uint StageTest::deviceID(const StageWindow& stage, const std::string& name) const {
    for (const OutputDevice& device : stage.devices()) {
        if (device.name == name) {
            return device.id;
        }
    }
    return 0;
}

std::unique_ptr<StageWindow> StageTest::loadedStage(const std::string& language, const std::filesystem::path& player,
                                                    AudioPlatform& audioPlatform) {
    auto stage = std::make_unique<StageWindow>(player.empty() ? std::filesystem::path(LUMETRA_EXECUTABLE) : player,
                                               audioPlatform);
    stage->setLanguage(QString::fromStdString(language));
    stage->appear({"lumetra", "--open-show", QString::fromStdString(package_.string())});
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
    // failed load the caller still gets the window.
    EXPECT_TRUE(spinUntil([&] { return !stage->busy(); }, 30s));
    EXPECT_TRUE(stage->hasTimeline()) << stage->error().toStdString();
    return stage;
}

} // namespace lumetra::testing

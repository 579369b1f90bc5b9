// The pair key inside a running player: gone from its environment, and no
// core file while it holds the key.
#include "entry/pair_process_fixture.h"
#include "pair/pair_setup.h"
#include "support/audio_server.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra {
namespace {

namespace sw = lumetra::showwriter;
using namespace lumetra::testing;
using namespace std::chrono_literals;

const std::string loopbackA = "Lumetra Loopback A";

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// True while some socket holds UDP `port` on 127.0.0.1.
bool udpPortTaken(int port) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(probe);
    return taken;
}

// Core files of processes started while it lives: written into the
// current folder, which is `folder`, up to 16 MiB each.
class CoreFilesInto {
public:
    explicit CoreFilesInto(const std::filesystem::path& folder) : previousFolder_(std::filesystem::current_path()) {
        ::getrlimit(RLIMIT_CORE, &previousLimit_);
        rlimit limit{16u << 20, std::max<rlim_t>(previousLimit_.rlim_max, 16u << 20)};
        if (::setrlimit(RLIMIT_CORE, &limit) != 0) {
            limit.rlim_max = previousLimit_.rlim_max;
            limit.rlim_cur = std::min<rlim_t>(16u << 20, limit.rlim_max);
            ::setrlimit(RLIMIT_CORE, &limit);
        }
        std::filesystem::current_path(folder);
    }
    ~CoreFilesInto() {
        std::filesystem::current_path(previousFolder_);
        ::setrlimit(RLIMIT_CORE, &previousLimit_);
    }
    CoreFilesInto(const CoreFilesInto&) = delete;
    CoreFilesInto& operator=(const CoreFilesInto&) = delete;

private:
    std::filesystem::path previousFolder_;
    rlimit previousLimit_{};
};

// True when `folder` holds a core file.
bool holdsCoreFile(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("core")) {
            return true;
        }
    }
    return false;
}

TEST(PairKeyRunTest, AStandbyHoldsItsKeyOutOfItsEnvironmentAndCannotBeDumped) {
    usePrivateServerWhenNoneIsNamed();
    if (const auto missing = audioServerMissing({loopbackA})) {
        GTEST_SKIP() << *missing;
    }
    const TemporaryFolder folder;
    const std::filesystem::path package = folder.path() / "金鑰 show";
    sw::ShowSpec show{.title = "金鑰 Key", .sampleRate = 48000};
    show.songs.push_back({.id = "song-1", .title = "一", .folder = "01", .frames = 48000,
                          .stems = {{.role = "music", .channels = 2}}});
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    (void)sw::writeShow(package, show);

    // A process that may be dumped leaves a core file on SIGQUIT here; where
    // none does, dumping cannot be told apart from its absence.
    const TemporaryFolder controlFolder;
    {
        const CoreFilesInto cores(controlFolder.path());
        pid_t control = -1;
        std::vector<char*> sleepArguments{const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        ASSERT_EQ(::posix_spawnp(&control, "sleep", nullptr, nullptr, sleepArguments.data(), environ), 0);
        std::this_thread::sleep_for(200ms);
        ::kill(control, SIGQUIT);
        ::waitpid(control, nullptr, 0);
    }
    const bool coreFilesWork = holdsCoreFile(controlFolder.path());

    const std::string key = PairSetup::newPairKey();
    const int port = freeUDPPort();
    const std::string start = std::to_string(int64_t(wallClock()) + 60);
    const TemporaryFolder playerFolder;
    std::optional<CoreFilesInto> cores(std::in_place, playerFolder.path());
    PlayerProcess standby({"--run", package.string(), "--a", loopbackA, "--standby", "127.0.0.1:" + std::to_string(port),
                           "--start-utc", start, "--seconds", "1"},
                          {{"QIRAL_SHOW_PAIR_KEY", key}, {"QIRAL_SHOW_LANG", "en"}});
    cores.reset();
    // The standby's socket is bound once the key has been read and checked.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!udpPortTaken(port) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(udpPortTaken(port)) << standby.finish(1000ms).err;

    const std::string environment = fileText("/proc/" + std::to_string(standby.pid()) + "/environ");
    EXPECT_NE(environment.find("QIRAL_SHOW_LANG=en"), std::string::npos) << "the environment was read";
    EXPECT_EQ(environment.find(key), std::string::npos) << "the key is still in the environment";

    // While it holds the key, the player leaves no core file behind.
    standby.signal(SIGQUIT);
    const ChildResult result = standby.finish();
    EXPECT_EQ(result.signal, SIGQUIT) << result.err;
    EXPECT_EQ(result.err.find(key), std::string::npos);
    EXPECT_EQ(result.out.find(key), std::string::npos);
    if (!coreFilesWork) {
        GTEST_SKIP() << "no core file is written here, so the player's refusal to dump was not seen";
    }
    EXPECT_FALSE(holdsCoreFile(playerFolder.path())) << "the player holding the key dumped its memory";
}

} // namespace
} // namespace lumetra

// The live-control socket's file-system side: the private folder, the
// owner-only socket, stale sockets of ended players, and peers of another
// user. Tests run as root; the other user is "nobody" in a forked client.
#include "entry/live_control_socket.h"
#include "entry/live_socket_fixture.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <poll.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// A socket file left behind, as by a player that was killed.
void leaveSocketFile(const fs::path& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(descriptor);
}

// The pid of a process that has ended.
pid_t endedPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Waits for the next connection the socket hands on or refuses.
std::optional<LiveControlSocket::Arrival> arrival(LiveControlSocket& socket) {
    for (int i = 0; i < 200; ++i) {
        if (auto taken = socket.accept()) {
            return taken;
        }
        pollfd waiting{socket.descriptor(), POLLIN, 0};
        ::poll(&waiting, 1, 20);
    }
    return std::nullopt;
}

TEST(LiveControlSocket, APrivateFolderAndAnOwnerOnlySocketThatGoesWithThePlayer) {
    TemporaryFolder runtime;
    const fs::path path = LiveControlSocket::pathFor(runtime.path(), ::getpid());
    EXPECT_EQ(path, runtime.path() / "lumetra" / ("live-" + std::to_string(::getpid()) + ".sock"));
    {
        const mode_t saved = ::umask(0);  // the folder's mode must not depend on the umask
        LiveControlSocket socket(runtime.path().c_str());
        ::umask(saved);
        EXPECT_EQ(socket.path(), path);
        EXPECT_TRUE(S_ISDIR(modeOf(path.parent_path())));
        EXPECT_EQ(modeOf(path.parent_path()) & 07777, 0700u);
        EXPECT_TRUE(S_ISSOCK(modeOf(path)));
        EXPECT_EQ(modeOf(path) & 07777, 0600u);

        LiveSocketClient client(path);
        ASSERT_TRUE(client.connected()) << std::strerror(client.connectError());
        const auto taken = arrival(socket);
        ASSERT_TRUE(taken.has_value());
        EXPECT_GE(taken->descriptor, 0);
        EXPECT_EQ(taken->uid, ::geteuid());
        EXPECT_NE(::fcntl(taken->descriptor, F_GETFL) & O_NONBLOCK, 0) << "reads never wait";
        ::close(taken->descriptor);
        EXPECT_FALSE(socket.accept().has_value()) << "nothing else waits";
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the socket goes with the player";
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
}

TEST(LiveControlSocket, AFolderThatIsNotThisUsersPrivateFolderGivesNoSocketAndSaysWhy) {
    LanguageScope english("en");
    struct Case {
        const char* name;
        std::function<void(const fs::path& runtime, const fs::path& elsewhere)> prepare;
        std::string reason;
        bool runtimeSet = true;
    };
    const Case cases[] = {
        {"a symbolic link to a private folder",
         [](const fs::path& runtime, const fs::path& elsewhere) {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, runtime / "lumetra");
         },
         "is not a folder (or is a symbolic link)"},
        {"a file",
         [](const fs::path& runtime, const fs::path&) { std::ofstream(runtime / "lumetra") << "x"; },
         "is not a folder (or is a symbolic link)"},
        {"open to the group and others",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime / "lumetra");
             fs::permissions(runtime / "lumetra", fs::perms(0750));
         },
         "is open to other users"},
        {"another user's folder",
         [](const fs::path& runtime, const fs::path&) {
             fs::create_directory(runtime / "lumetra");
             fs::permissions(runtime / "lumetra", fs::perms(0700));
             ASSERT_EQ(::chown((runtime / "lumetra").c_str(), nobody, nobody), 0);
         },
         "does not belong to this user"},
        {"no runtime folder", [](const fs::path&, const fs::path&) {}, "XDG_RUNTIME_DIR is not set", false},
        {"a runtime folder that is gone",
         [](const fs::path& runtime, const fs::path&) { fs::remove_all(runtime); },
         "cannot be opened (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder top;
        const fs::path runtime = top.path() / "run";
        const fs::path elsewhere = top.path() / "elsewhere";
        fs::create_directory(runtime);
        c.prepare(runtime, elsewhere);
        const std::string message =
            errorText([&] { LiveControlSocket socket(c.runtimeSet ? runtime.c_str() : nullptr); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("an operator window started again cannot re-attach to this show"), std::string::npos)
            << message;
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing is made where a link points";
        }
    }
    // Relative: not a place every process agrees on.
    EXPECT_NE(errorText([] { LiveControlSocket socket("run"); }).find("not an absolute path"), std::string::npos);
}

TEST(LiveControlSocket, StaleSocketsOfEndedPlayersGoEverythingElseStays) {
    TemporaryFolder runtime;
    const fs::path folder = runtime.path() / "lumetra";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const auto named = [&](pid_t pid) { return folder / ("live-" + std::to_string(pid) + ".sock"); };
    const pid_t ended = endedPid();
    const pid_t endedToo = endedPid();
    leaveSocketFile(named(ended));
    leaveSocketFile(named(1));              // a pid that runs: never judged stale
    leaveSocketFile(named(::getpid()));     // an earlier process of this pid
    std::ofstream(named(endedToo)) << "not a socket";
    fs::create_symlink(named(1), folder / ("live-" + std::to_string(endedPid()) + ".sock"));
    std::ofstream(folder / "notes.txt") << "kept";

    LiveControlSocket socket(runtime.path().c_str());
    EXPECT_FALSE(fs::exists(fs::symlink_status(named(ended)))) << "the ended player's socket is removed";
    EXPECT_TRUE(fs::is_socket(named(1)));
    EXPECT_TRUE(fs::is_regular_file(named(endedToo))) << "only sockets are removed";
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    size_t links = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        links += entry.is_symlink() ? 1 : 0;
    }
    EXPECT_EQ(links, 1u) << "a symbolic link is never followed nor removed";
    // This player's own socket replaced the one of the earlier process.
    LiveSocketClient client(named(::getpid()));
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(arrival(socket).has_value());
}

TEST(LiveControlSocket, AnotherUserCannotReachTheSocketAndIsClosedAtOnceWhenTheModesAreLoosened) {
    TemporaryFolder runtime;
    // Others may pass through the runtime folder here, so that only the
    // player's own folder keeps them out.
    fs::permissions(runtime.path(), fs::perms(0711));
    LiveControlSocket socket(runtime.path().c_str());
    // As deployed: the folder keeps every other user out.
    const ForeignConnection outside = connectAsUser(socket.path(), nobody, nobody, 200ms);
    EXPECT_EQ(outside.connectError, EACCES) << std::strerror(outside.connectError);

    // With the file-system guard gone, the peer check alone refuses.
    fs::permissions(socket.path().parent_path(), fs::perms(0711));
    fs::permissions(socket.path(), fs::perms(0666));
    std::optional<LiveControlSocket::Arrival> refused;
    std::thread accepting([&] { refused = arrival(socket); });
    const ForeignConnection inside = connectAsUser(socket.path(), nobody, nobody, 3000ms);
    accepting.join();
    EXPECT_EQ(inside.connectError, 0) << std::strerror(inside.connectError);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->descriptor, -1);
    EXPECT_EQ(refused->uid, nobody);
    EXPECT_TRUE(inside.closedByPlayer);
    EXPECT_EQ(inside.received, "") << "not a byte for another user";
}

} // namespace
} // namespace lumetra

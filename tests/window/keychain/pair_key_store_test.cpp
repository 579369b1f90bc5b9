// The pair key against a real Secret Service: a private D-Bus session bus
// with gnome-keyring, started for this program alone (Qt keeps the first
// session bus it connects to for the life of the process, so this suite has
// a program of its own). Skipped where gnome-keyring is not installed.
#include "preferences/preferences.h"
#include "support/test_files.h"
#include "window/event_loop_fixture.h"
#include "window/pair_key_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

using lumetra::testing::spinUntil;
using lumetra::testing::TemporaryFolder;
using namespace std::chrono_literals;

// The output of a shell command, or none when it fails.
std::optional<std::string> outputOf(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string output;
    char chunk[512];
    for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    return pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

// The settings of this program go to a folder of its own, set before any
// test reads them, so the user's own are never touched.
class PrivateSettings : public ::testing::Environment {
public:
    void SetUp() override { setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1); }

private:
    TemporaryFolder folder_;
};
const auto* const privateSettings = ::testing::AddGlobalTestEnvironment(new PrivateSettings);

class PairKeyStoreKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v gnome-keyring-daemon >/dev/null && command -v dbus-daemon >/dev/null") != 0) {
            GTEST_SKIP() << "gnome-keyring or dbus-daemon is not installed";
        }
        const auto bus = outputOf("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        ASSERT_TRUE(bus.has_value());
        const size_t lineEnd = bus->find('\n');
        address_ = bus->substr(0, lineEnd);
        busPID_ = std::stoi(bus->substr(lineEnd + 1));
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

        const std::filesystem::path runtime = folder_.path() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        const std::string environment = "XDG_RUNTIME_DIR='" + runtime.string() + "' XDG_DATA_HOME='" +
                                        (folder_.path() / "data").string() + "' HOME='" + folder_.path().string() + "'";
        ASSERT_TRUE(outputOf("echo keyring-password | env " + environment +
                             " gnome-keyring-daemon --unlock --components=secrets --daemonize")
                        .has_value());
    }

    void TearDown() override {
        // The keyring daemon ends with its bus.
        if (busPID_ > 0) {
            ::kill(busPID_, SIGTERM);
        }
    }

    TemporaryFolder folder_;
    std::string address_;
    pid_t busPID_ = -1;
};

TEST_F(PairKeyStoreKeychainTest, TheKeyLivesInTheKeychainAndAnOldCopyInTheSettingsIsRemoved) {
    const QString key = QString(64, 'e');
    Preferences::setText(PairKeyStore::keyName, std::string(64, 'd'));

    PairKeyStore store;
    std::optional<QString> read;
    store.read([&](const QString& text) { read = text; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }, 10s));
    EXPECT_EQ(*read, QString(64, 'd')) << "an empty keychain falls back to the old setting";

    bool written = false;
    QObject::connect(&store, &PairKeyStore::written, [&] { written = true; });
    store.write(key);
    ASSERT_TRUE(spinUntil([&] { return written; }, 10s));
    EXPECT_EQ(store.lastFailure(), "");
    EXPECT_EQ(Preferences::text(PairKeyStore::keyName), std::nullopt) << "no copy stays in the clear";

    PairKeyStore again;
    read.reset();
    again.read([&](const QString& text) { read = text; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }, 10s));
    EXPECT_EQ(*read, key);

    // An empty key is removed from the keychain.
    written = false;
    store.write("");
    ASSERT_TRUE(spinUntil([&] { return written; }, 10s));
    read.reset();
    again.read([&](const QString& text) { read = text; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }, 10s));
    EXPECT_EQ(*read, "");
}

TEST(PairKeyStoreWithoutKeychain, AFailedWriteIsReportedAndNothingIsWrittenInTheClear) {
    // A bus address nobody listens on: no Secret Service.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumetra-test-bus", 1);
    PairKeyStore store;
    bool written = false;
    QObject::connect(&store, &PairKeyStore::written, [&] { written = true; });
    store.write(QString(64, 'f'));
    ASSERT_TRUE(spinUntil([&] { return written; }, 10s));
    EXPECT_NE(store.lastFailure(), "");
    EXPECT_EQ(Preferences::text(PairKeyStore::keyName), std::nullopt);
}

} // namespace
} // namespace lumetra

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

#include "engine/platform/audio_platform.h"
#include "engine/platform/fake_audio_platform.h"
#include "engine/show_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra::testing {
namespace {

TEST(AudioPlatformTest, UsesTheInstalledPlatformUntilRestored) {
    EXPECT_EQ(&AudioPlatform::current(), &systemAudioPlatform());
    FakeAudioPlatform fake;
    {
        ScopedAudioPlatform installed(fake);
        EXPECT_EQ(&AudioPlatform::current(), &fake);
    }
    EXPECT_EQ(&AudioPlatform::current(), &systemAudioPlatform());
}

TEST(AudioPlatformTest, FakeDevicesFailTheReadsTheyAreScriptedToFail) {
    FakeAudioPlatform fake;
    FakeDevice& device = fake.addDevice(3, "Desk");
    device.nominalRateStatus = 560947818;
    double rate = 0;
    std::string name;
    EXPECT_EQ(fake.nominalRate(3, rate), 560947818);
    EXPECT_EQ(fake.name(3, name), 0);
    EXPECT_EQ(name, "Desk");
    EXPECT_EQ(fake.name(4, name), statusBadDevice);
}

// A raised stop signal sets the flag in a child process, so the flag of
// this process stays down for the other tests.
TEST(StopFlagTest, StopSignalsRaiseTheFlag) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            show_stop_on_signals();
            const bool raisedEarly = show_stop_requested();
            raise(signalNumber);
            _exit(!raisedEarly && show_stop_requested() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the child";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
} // namespace lumetra::testing

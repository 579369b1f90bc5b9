#include "engine/platform/audio_platform.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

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

TEST(AudioPlatformTest, FakeListsItsDevicesAndFailsWhatItIsScriptedToFail) {
    FakeAudioPlatform fake;
    FakeDevice& device = fake.addDevice(3, "Desk");
    device.startOutputStatus = AudioRefusal::rate;
    std::vector<AudioOutput> listed;
    ASSERT_EQ(fake.outputs(listed), 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, 3u);
    EXPECT_EQ(listed[0].name, "Desk");
    EXPECT_TRUE(listed[0].takesStreams);

    AudioOutputStream* stream = nullptr;
    EXPECT_EQ(fake.startOutput(3, 2, 48000, true, nullptr, nullptr, stream), AudioStatus(AudioRefusal::rate));
    EXPECT_EQ(fake.startOutput(4, 2, 48000, true, nullptr, nullptr, stream).error(), statusBadDevice);

    fake.outputsStatus = 560947818;
    EXPECT_EQ(fake.outputs(listed), 560947818);
    EXPECT_TRUE(listed.empty());
}

} // namespace
} // namespace lumetra::testing

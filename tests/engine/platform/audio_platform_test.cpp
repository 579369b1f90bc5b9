#include "engine/platform/audio_platform.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

namespace lumetra::testing {
namespace {

TEST(AudioPlatformTest, UsesTheInstalledPlatformUntilRestored) {
    AudioPlatform* before = &AudioPlatform::current();
    FakeAudioPlatform fake;
    {
        ScopedAudioPlatform installed(fake);
        EXPECT_EQ(&AudioPlatform::current(), &fake);
    }
    EXPECT_EQ(&AudioPlatform::current(), before);
}

TEST(AudioPlatformTest, WithoutAnInstalledPlatformNothingListsOrStarts) {
    AudioPlatform* before = AudioPlatform::use(nullptr);
    std::vector<AudioOutput> listed(1);
    EXPECT_EQ(AudioPlatform::current().outputs(listed), -ENODEV);
    EXPECT_TRUE(listed.empty());
    AudioOutputStream* stream = nullptr;
    EXPECT_EQ(AudioPlatform::current().startOutput(1, 2, 48000, true, OutputCycle::standard, nullptr, nullptr, stream).error(), -ENODEV);
    AudioCaptureStream* capture = nullptr;
    EXPECT_EQ(AudioPlatform::current().startCapture(1, 2, 48000, nullptr, nullptr, capture), -ENODEV);
    EXPECT_EQ(AudioPlatform::use(before), nullptr);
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
    EXPECT_EQ(fake.startOutput(3, 2, 48000, true, OutputCycle::standard, nullptr, nullptr, stream), AudioStatus(AudioRefusal::rate));
    EXPECT_EQ(fake.startOutput(4, 2, 48000, true, OutputCycle::standard, nullptr, nullptr, stream).error(), statusBadDevice);

    fake.outputsStatus = 560947818;
    EXPECT_EQ(fake.outputs(listed), 560947818);
    EXPECT_TRUE(listed.empty());
}

} // namespace
} // namespace lumetra::testing

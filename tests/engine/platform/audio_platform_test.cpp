/*
 * Tests the support code other tests stand on: swapping the current platform for a scope, and a
 * fake whose reads fail on demand.
 */
#include "engine/platform/audio_platform.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

namespace lumetra::testing {
namespace {

TEST(AudioPlatformTest, UsesTheInstalledPlatformUntilRestored) {
    EXPECT_EQ(&AudioPlatform::current(), &systemAudioPlatform());
    // Declared outside the inner block so that it outlives the scope that installs it.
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
    // Set through the reference after the device was added, and it fails this one read only: the
    // name still reads with status 0.
    device.nominalRateStatus = 560947818;
    double rate = 0;
    std::string name;
    EXPECT_EQ(fake.nominalRate(3, rate), 560947818);
    EXPECT_EQ(fake.name(3, name), 0);
    EXPECT_EQ(name, "Desk");
    EXPECT_EQ(fake.name(4, name), statusBadDevice);
}

} // namespace
} // namespace lumetra::testing

// The `--devices` listing: its lines on the scripted audio platform, and on
// the private audio server's loopback devices (scripts/audio-server), from
// this process and from the real executable. The server tests are skipped
// when no such server is reachable.
#include "entry/device_listing.h"

#include "engine/platform/output_device.h"
#include "support/audio_server.h"
#include "support/fake_audio_platform.h"
#include "support/loopback_devices_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using testing::FakeAudioPlatform;
using testing::ScopedAudioPlatform;
using lumetra::testing::usePrivateServerWhenNoneIsNamed;

TEST(OutputDeviceList, WithoutDevicesListsNothing) {
    FakeAudioPlatform platform;
    ScopedAudioPlatform scope(platform);
    EXPECT_TRUE(OutputDevice::outputs().empty());
    EXPECT_EQ(deviceListing(), "");
}

TEST(OutputDeviceListing, WritesOneLinePerDeviceInListOrder) {
    FakeAudioPlatform platform;
    auto& interface = platform.addDevice(73, "Stage Interface");
    interface.channels = 18;
    interface.rate = 44100.9;
    interface.transport = AudioTransport::usb;
    interface.running = true;
    auto& speakers = platform.addDevice(41, "MacBook Speakers");
    speakers.isDefault = true;
    speakers.transport = AudioTransport::builtIn;
    speakers.takesStreams = false;
    ScopedAudioPlatform scope(platform);

    EXPECT_EQ(deviceListing(),
              "MacBook Speakers · 2ch · 48000 Hz  id:41  type=1651274862  float=false  running=false  default=true\n"
              "Stage Interface · 18ch · 44100 Hz  id:73  type=1970496032  float=true  running=true  default=false\n");
}

// The suite keeps its name; the fixture serves every suite on the loopbacks.
using AudioServer = testing::LoopbackDevicesTest;
using testing::deviceNamed;

// The fixed parts hold for all four server devices, and running=false also requires that nothing
// is playing on them during the test.
std::string expectedLine(const OutputDevice& device, const char* label, bool isDefault) {
    return std::string(label) + "  id:" + std::to_string(device.id) + "  type=" +
           "1986622068" /* 'virt' */ + "  float=true  running=false  default=" +
           (isDefault ? "true" : "false");
}

TEST_F(AudioServer, ListsTheLoopbackDevicesAndTheirIDsPickThemAgain) {
    const std::string listing = deviceListing();
    const OutputDevice& a = device("Lumetra Loopback A");
    const OutputDevice& b = device("Lumetra Loopback B");
    const OutputDevice& wide = device("Lumetra Loopback 64");
    const OutputDevice& silent = device("Lumetra Silent Output");
    const std::string expected[] = {
        expectedLine(wide, "Lumetra Loopback 64 · 64ch · 48000 Hz", false),
        expectedLine(a, "Lumetra Loopback A · 2ch · 48000 Hz", false),
        expectedLine(b, "Lumetra Loopback B · 2ch · 48000 Hz", false),
        expectedLine(silent, "Lumetra Silent Output · 2ch · 48000 Hz", true),
    };
    size_t from = 0;
    for (const std::string& line : expected) {
        SCOPED_TRACE(line);
        // In this order, each a whole line.
        const size_t at = listing.find(line + "\n", from);
        ASSERT_NE(at, std::string::npos) << listing;
        EXPECT_TRUE(at == 0 || listing[at - 1] == '\n');
        from = at + line.size();
    }
    for (const OutputDevice* d : {&a, &b, &wide, &silent}) {
        SCOPED_TRACE(d->name);
        EXPECT_EQ(OutputDevice::pick("id:" + std::to_string(d->id), OutputDevice::outputs()), *d);
        EXPECT_EQ(OutputDevice::pick(d->name, devices_).id, d->id);
    }
    EXPECT_EQ(wide.inputChannels, 64);
    EXPECT_EQ(a.inputChannels, 2);
}

TEST_F(AudioServer, AnotherProcessListsTheSameDevicesWithTheSameIDs) {
    const char* executable = LUMETRA_EXECUTABLE;
    // Fails with the path when the executable is missing, before the shell is asked to start it.
    ASSERT_EQ(access(executable, X_OK), 0) << executable;
    FILE* child = popen((std::string("'") + executable + "' --devices").c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[4096];
    size_t got = 0;
    // Reads to the end before pclose, so the child can neither block on a full pipe nor lose its
    // reader while writing.
    while ((got = fread(chunk, 1, sizeof chunk, child)) > 0) {
        output.append(chunk, got);
    }
    // pclose returns the wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(pclose(child), 0);
    // The lines contain the ids, so equal text means that both processes see the same ids.
    EXPECT_EQ(output, deviceListing());
}

} // namespace
} // namespace lumetra

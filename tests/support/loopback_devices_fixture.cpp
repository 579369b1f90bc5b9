/*
 * Reads the output list once per test and skips the test when the server or a loopback device is
 * absent. Tests then look devices up by name in that stored list.
 */
#include "support/loopback_devices_fixture.h"

#include "support/audio_server.h"

#include <exception>

namespace lumetra::testing {

std::optional<OutputDevice> deviceNamed(const std::vector<OutputDevice>& list, const std::string& name) {
    for (const OutputDevice& device : list) {
        if (device.name == name) {
            return device;
        }
    }
    return std::nullopt;
}

void LoopbackDevicesTest::SetUp() {
    // Must come before the listing, which would otherwise ask whichever server the environment
    // leads to.
    usePrivateServerWhenNoneIsNamed();
    try {
        devices_ = OutputDevice::outputs();
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no audio server: " << error.what();
    }
    for (const char* name : {"Lumetra Loopback A", "Lumetra Loopback B", "Lumetra Loopback 64"}) {
        if (!deviceNamed(devices_, name)) {
            GTEST_SKIP() << "the private audio server does not run (scripts/audio-server start)";
        }
    }
}

const OutputDevice& LoopbackDevicesTest::device(const std::string& name) const {
    // Static, so the reference returned for an unknown name outlives the call.
    static const OutputDevice none;
    for (const OutputDevice& listed : devices_) {
        if (listed.name == name) {
            return listed;
        }
    }
    return none;
}

} // namespace lumetra::testing

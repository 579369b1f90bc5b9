/*
 * Checks transportCodeOf with maps cut down to the one or two properties that decide each result.
 * Where two are given, the order of the rules matters: the null sink factory wins over a usb bus,
 * and an internal form factor turns pci into built-in. Bluetooth is known from device.api alone, a
 * platform bus counts as built-in without any form factor, and a bare node name yields nullopt.
 */
#include "engine/pipewire_transport.h"

#include "engine/audio_platform.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(PipeWireTransport, NamesTheTransportFromNodeAndDeviceProperties) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> props;
        std::optional<uint32_t> code;
    };
    const Case cases[] = {
        {"null sink", {{"factory.name", "support.null-audio-sink"}, {"device.bus", "usb"}}, fourCharCode("virt")},
        {"virtual node", {{"node.virtual", "true"}}, fourCharCode("virt")},
        {"combined sink", {{"node.name", "combine_output.sink-1"}}, fourCharCode("grup")},
        {"usb interface", {{"device.bus", "usb"}, {"device.api", "alsa"}}, fourCharCode("usb ")},
        {"internal card on pci", {{"device.bus", "pci"}, {"device.form-factor", "internal"}}, fourCharCode("bltn")},
        {"pci card", {{"device.bus", "pci"}}, fourCharCode("pci ")},
        {"soc audio", {{"device.bus", "platform"}}, fourCharCode("bltn")},
        {"firewire", {{"device.bus", "firewire"}}, fourCharCode("1394")},
        {"bluetooth", {{"device.api", "bluez5"}}, fourCharCode("blue")},
        {"nothing known", {{"node.name", "mystery"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transportCodeOf(c.props), c.code);
    }
}

} // namespace
} // namespace lumetra

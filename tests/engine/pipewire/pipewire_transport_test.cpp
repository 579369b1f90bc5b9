#include "engine/pipewire/pipewire_transport.h"

#include "engine/platform/audio_platform.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Props = std::map<std::string, std::string>;

// Node properties merged over those of the node's device, as the server
// announces them for each kind of output.
TEST(PipeWireTransport, NamesTheTransportFromNodeAndDeviceProperties) {
    struct Case {
        const char* name;
        Props props;
        AudioTransport transport;
    };
    const Case cases[] = {
        {"usb interface",
         {{"device.api", "alsa"}, {"device.bus", "usb"}, {"device.bus-path", "pci-0000:00:14.0-usb-0:2:1.0"},
          {"device.form-factor", "internal"}, {"device.vendor.id", "0x1397"}, {"device.product.name", "UMC1820"},
          {"api.alsa.card.name", "UMC1820"}, {"api.alsa.path", "front:1"}, {"api.alsa.pcm.card", "1"},
          {"node.name", "alsa_output.usb-BEHRINGER_UMC1820-00.pro-output-0"}, {"factory.name", "api.alsa.pcm.sink"}},
         AudioTransport::usb},
        {"pci card",
         {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.bus-path", "pci-0000:05:00.0"},
          {"api.alsa.card.driver", "HDSPe"}, {"api.alsa.card.name", "RME HDSPe MADI"}, {"api.alsa.path", "hw:2"},
          {"node.name", "alsa_output.pci-0000_05_00.0.pro-output-0"}, {"factory.name", "api.alsa.pcm.sink"}},
         AudioTransport::pci},
        {"built-in codec",
         {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.form-factor", "internal"},
          {"api.alsa.card.driver", "HDA-Intel"}, {"api.alsa.path", "front:0"}, {"device.profile.name", "analog-stereo"},
          {"node.name", "alsa_output.pci-0000_00_1f.3.analog-stereo"}, {"factory.name", "api.alsa.pcm.sink"}},
         AudioTransport::builtIn},
        {"soc codec",
         {{"device.api", "alsa"}, {"device.bus", "platform"}, {"api.alsa.path", "hw:0,0"},
          {"node.name", "alsa_output.platform-bcm2835_audio.stereo-fallback"}},
         AudioTransport::builtIn},
        {"hdmi of the built-in graphics",
         {{"device.api", "alsa"}, {"device.bus", "pci"}, {"device.form-factor", "internal"},
          {"api.alsa.path", "hdmi:0,0"}, {"device.profile.name", "hdmi-stereo"},
          {"node.name", "alsa_output.pci-0000_00_1f.3.hdmi-stereo"}, {"factory.name", "api.alsa.pcm.sink"}},
         AudioTransport::hdmi},
        {"hdmi of a graphics card, pro audio profile",
         {{"device.api", "alsa"}, {"device.bus", "pci"}, {"api.alsa.path", "hw:1,3"}, {"alsa.name", "HDMI 0"},
          {"node.name", "alsa_output.pci-0000_01_00.1.pro-output-3"}},
         AudioTransport::hdmi},
        {"bluetooth headphones",
         {{"device.api", "bluez5"}, {"device.bus", "bluetooth"}, {"api.bluez5.address", "00:1B:66:AA:BB:CC"},
          {"api.bluez5.profile", "a2dp-sink"}, {"device.form-factor", "headphone"},
          {"node.name", "bluez_output.00_1B_66_AA_BB_CC.1"}, {"factory.name", "api.bluez5.a2dp.sink"}},
         AudioTransport::bluetooth},
        {"firewire through alsa",
         {{"device.api", "alsa"}, {"device.bus", "firewire"}, {"api.alsa.card.driver", "Dice"},
          {"node.name", "alsa_output.firewire-0x000a35009caf3c64.pro-output-0"}},
         AudioTransport::fireWire},
        {"firewire through ffado",
         {{"factory.name", "ffado-driver"}, {"node.name", "ffado_sink"}, {"node.description", "FFADO Sink"}},
         AudioTransport::fireWire},
        {"null sink", {{"factory.name", "support.null-audio-sink"}, {"node.name", "lumetra_loopback_a"}},
         AudioTransport::virtualDevice},
        {"virtual node", {{"node.virtual", "true"}, {"node.name", "effect_output.eq"}}, AudioTransport::virtualDevice},
        {"combine sink",
         {{"node.name", "combine_sink"}, {"combine.mode", "sink"}, {"media.class", "Audio/Sink"}},
         AudioTransport::aggregate},
        {"combined sink made through the pulse layer",
         {{"node.name", "combine_output.sink-1"}, {"media.class", "Audio/Sink"}}, AudioTransport::aggregate},
        {"alsa-backed test node without bus properties",
         {{"factory.name", "api.alsa.pcm.sink"}, {"node.name", "lumetra_alsa_32"},
          {"api.alsa.path", "lumetra_alsa32"}, {"media.class", "Audio/Sink"}},
         AudioTransport::unknown},
        {"nothing known", {{"node.name", "mystery"}}, AudioTransport::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transportOf(c.props), c.transport);
    }
}

} // namespace
} // namespace lumetra

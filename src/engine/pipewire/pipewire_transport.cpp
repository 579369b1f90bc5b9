#include "engine/pipewire/pipewire_transport.h"

#include "engine/platform/audio_platform.h"

namespace lumetra {
namespace {

std::string valueOf(const std::map<std::string, std::string>& props, const std::string& key) {
    const auto found = props.find(key);
    return found == props.end() ? std::string() : found->second;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An HDMI or DisplayPort output of a graphics card or a built-in codec: ALSA
// names the PCM, the card profile or the port after it.
bool isDisplayLink(const std::map<std::string, std::string>& props) {
    for (const char* key : {"api.alsa.path", "device.profile.name", "api.alsa.pcm.name", "alsa.name",
                            "alsa.id", "node.name"}) {
        const std::string value = valueOf(props, key);
        if (startsWith(value, "hdmi") || contains(value, ".hdmi") || contains(value, "HDMI") ||
            contains(value, "DisplayPort")) {
            return true;
        }
    }
    return false;
}

} // namespace

AudioTransport transportOf(const std::map<std::string, std::string>& props) {
    const std::string factory = valueOf(props, "factory.name");
    const std::string nodeName = valueOf(props, "node.name");
    const std::string bus = valueOf(props, "device.bus");
    const std::string api = valueOf(props, "device.api");
    // A combined sink plays on several devices at once: an aggregate.
    if (contains(factory, "combine") || startsWith(nodeName, "combine") || props.count("combine.mode") != 0) {
        return AudioTransport::aggregate;
    }
    if (factory == "support.null-audio-sink" || valueOf(props, "node.virtual") == "true") {
        return AudioTransport::virtualDevice;
    }
    if (api == "bluez5" || bus == "bluetooth") {
        return AudioTransport::bluetooth;
    }
    if (bus == "firewire" || bus == "ieee1394" || api == "ffado" || contains(factory, "ffado") ||
        startsWith(nodeName, "ffado")) {
        return AudioTransport::fireWire;
    }
    // Before the bus: an HDMI output sits on the PCI bus of its card.
    if (isDisplayLink(props)) {
        return AudioTransport::hdmi;
    }
    if (bus == "usb") {
        return AudioTransport::usb;
    }
    const std::string formFactor = valueOf(props, "device.form-factor");
    if (formFactor == "internal" || bus == "platform" || bus == "isa") {
        return AudioTransport::builtIn;
    }
    if (bus == "pci") {
        return AudioTransport::pci;
    }
    return AudioTransport::unknown;
}

} // namespace lumetra

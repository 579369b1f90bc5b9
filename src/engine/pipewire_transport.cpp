/*
 * Derives a transport code from a node's property map by a fixed sequence of tests in which the
 * first match wins: combined sinks, virtual nodes, internal form factor, the bus table, then the
 * API. An absent key simply fails its test.
 */
#include "engine/pipewire_transport.h"

#include "engine/audio_platform.h"

#include <utility>

namespace lumetra {
namespace {

std::string valueOf(const std::map<std::string, std::string>& props, const std::string& key) {
    const auto found = props.find(key);
    return found == props.end() ? std::string() : found->second;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::optional<uint32_t> transportCodeOf(const std::map<std::string, std::string>& props) {
    const std::string factory = valueOf(props, "factory.name");
    const std::string nodeName = valueOf(props, "node.name");
    // Combined sinks play on several devices at once: an aggregate.
    if (factory.find("combine") != std::string::npos || startsWith(nodeName, "combine")) {
        return fourCharCode("grup");
    }
    // Tested before the bus, so a virtual node whose merged properties also name a usb bus still
    // gives 'virt'.
    if (factory == "support.null-audio-sink" || valueOf(props, "node.virtual") == "true") {
        return fourCharCode("virt");
    }
    const std::string formFactor = valueOf(props, "device.form-factor");
    const std::string bus = valueOf(props, "device.bus");
    const std::string api = valueOf(props, "device.api");
    // Goes before the bus table: an internal device on pci gives 'bltn', not 'pci '.
    if (formFactor == "internal") {
        return fourCharCode("bltn");
    }
    static const std::pair<const char*, uint32_t> buses[] = {
        {"usb", fourCharCode("usb ")},      {"pci", fourCharCode("pci ")},
        {"firewire", fourCharCode("1394")}, {"ieee1394", fourCharCode("1394")},
        {"bluetooth", fourCharCode("blue")}, {"thunderbolt", fourCharCode("thun")},
        {"platform", fourCharCode("bltn")}, {"isa", fourCharCode("bltn")},
    };
    // The whole bus name must match, case included.
    for (const auto& [name, code] : buses) {
        if (bus == name) {
            return code;
        }
    }
    // Reached only when the bus is absent or not in the table.
    if (api == "bluez5") {
        return fourCharCode("blue");
    }
    return std::nullopt;
}

} // namespace lumetra

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumetra {

// The transport code of a node from its properties merged over those of its
// device: 'virt' for null sinks and other virtual nodes, 'grup' for combined
// sinks, 'blue' for Bluetooth, 'fire' for FireWire (ALSA or FFADO), 'hdmi'
// for HDMI and DisplayPort outputs, else from the device's bus: 'usb ',
// 'bltn' for built-in hardware, 'pci ' for a PCI card. Nothing when the
// properties do not tell (an ALSA PCM the server opens by name, say).
std::optional<uint32_t> transportCodeOf(const std::map<std::string, std::string>& props);

} // namespace lumetra

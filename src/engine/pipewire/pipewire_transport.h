#pragma once

#include "engine/platform/audio_platform.h"

#include <map>
#include <string>

namespace lumetra {

// The transport of a node from its properties merged over those of its
// device: virtual for null sinks and other virtual nodes, aggregate for
// combined sinks, Bluetooth, FireWire (ALSA or FFADO), HDMI for HDMI and
// DisplayPort outputs, else from the device's bus: USB, built-in hardware,
// a PCI card. Unknown when the properties do not tell (an ALSA PCM the
// server opens by name, say).
[[nodiscard]] AudioTransport transportOf(const std::map<std::string, std::string>& props);

} // namespace lumetra

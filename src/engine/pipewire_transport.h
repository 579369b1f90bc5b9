#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumetra {

// The transport code of a node from its properties merged over those of its
// device: 'virt' for null sinks and other virtual nodes, 'grup' for combined
// sinks, otherwise from the device's bus ('bltn' for built-in hardware).
// Nothing when the properties do not tell.
std::optional<uint32_t> transportCodeOf(const std::map<std::string, std::string>& props);

} // namespace lumetra

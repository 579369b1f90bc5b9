#pragma once

#include "engine/platform/output_device.h"

#include <string>

namespace lumetra {

// The `--devices` line of one device, without its line feed: the label,
// then "  id:", "  type=" (transportCode() of the transport), "  float="
// (a stream can play into it: the server converts the player's float),
// "  running=" and "  default=".
[[nodiscard]] std::string deviceListingLine(const OutputDevice& device);

// The `--devices` output: one line per output device in list order, each
// ending in a line feed; empty without devices. Throws as
// OutputDevice::outputs() does.
[[nodiscard]] std::string deviceListing();

} // namespace lumetra

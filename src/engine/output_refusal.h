#pragma once

#include "engine/platform/output_device.h"

#include <cstdint>
#include <string>

namespace lumetra {

// Why an output of a run cannot play, in both languages, naming the device.

// The device has more channels than the audio server takes in one stream.
[[nodiscard]] std::string channelLimitMessage(const OutputDevice& device, int64_t limit);

// Opening the device's output failed with `status`: a refusal gets its
// reason, an errno value is quoted in decimal.
[[nodiscard]] std::string outputStartMessage(const OutputDevice& device, AudioStatus status, int64_t showRate);

} // namespace lumetra

#include "entry/device_listing.h"

#include "engine/transport_code.h"

namespace lumetra {
namespace {

// std::to_string would give 1 or 0 for a bool; the listing uses words.
const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::string deviceListingLine(const OutputDevice& device) {
    return device.label() + "  id:" + std::to_string(device.id) + "  type=" +
           std::to_string(transportCode(device.transport)) + "  float=" + flag(device.playable) +
           "  running=" + flag(device.inUse) + "  default=" + flag(device.isDefault);
}

std::string deviceListing() {
    std::string text;
    for (const OutputDevice& device : OutputDevice::outputs()) {
        text += deviceListingLine(device) + "\n";
    }
    return text;
}

} // namespace lumetra

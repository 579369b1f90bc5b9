#include "entry/command_modes.h"

#include "engine/device_listing.h"

namespace lumetra {

std::string deviceLines() {
    return deviceListing();
}

} // namespace lumetra

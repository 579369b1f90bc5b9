#include "entry/command_modes.h"

#if __has_include("engine/device_listing.h")
#include "engine/device_listing.h"
#endif

namespace lumetra {

std::string deviceLines() {
#if __has_include("engine/device_listing.h")
    return deviceListing();
#else
    return {};
#endif
}

} // namespace lumetra

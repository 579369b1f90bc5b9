/*
 * Supplies the --devices text by passing on deviceListing() unchanged.
 */
#include "entry/command_modes.h"

#include "entry/device_listing.h"

namespace lumetra {

std::string deviceLines() {
    return deviceListing();
}

} // namespace lumetra

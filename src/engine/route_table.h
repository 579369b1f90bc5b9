#pragma once

#include "engine/route_mode.h"

#include <cstdint>
#include <vector>

namespace lumetra {

// The ring lane selector of every channel of a device with `deviceChannels`
// channels (0 silence, p the show's port p, -2/-1 the FOH preview lanes):
// monitor puts the preview on the first two channels, patch maps the show's
// `showOutputChannels` ports one to one. Channels left over are silent.
[[nodiscard]] std::vector<int32_t> routeTable(RouteMode mode, int64_t deviceChannels, int64_t showOutputChannels);

} // namespace lumetra

/*
 * Builds the per-channel selectors for a device, starting from silence and overwriting the
 * channels the mode uses.
 */
#include "engine/route_table.h"

namespace lumetra {

std::vector<int32_t> routeTable(RouteMode mode, int64_t deviceChannels, int64_t showOutputChannels) {
    std::vector<int32_t> routes(size_t(deviceChannels > 0 ? deviceChannels : 0), 0);
    switch (mode) {
    case RouteMode::monitor:
        for (size_t k = 0; k < routes.size() && k < 2; ++k) {
            routes[k] = k == 0 ? -2 : -1;
        }
        break;
    case RouteMode::patch:
        for (size_t k = 0; k < routes.size(); ++k) {
            const int64_t port = int64_t(k) + 1;
            // With 4 device channels and 2 show outputs the table is 1, 2, 0, 0.
            routes[k] = port <= showOutputChannels ? int32_t(port) : 0;
        }
        break;
    }
    return routes;
}

} // namespace lumetra

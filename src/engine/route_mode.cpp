/*
 * Maps a RouteMode to its id and to its display text, and finds a mode again by comparing an id
 * with routeModeID(), so both directions share one spelling.
 */
#include "engine/route_mode.h"

#include "base/ui_text.h"

namespace lumetra {

std::string routeModeID(RouteMode mode) {
    switch (mode) {
    case RouteMode::monitor:
        return "monitor";
    case RouteMode::patch:
        return "patch";
    }
    return {};
}

std::optional<RouteMode> routeModeFromID(std::string_view id) {
    // A mode absent from allRouteModes is never found here, even if routeModeID() knows it.
    for (const RouteMode mode : allRouteModes) {
        if (routeModeID(mode) == id) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string routeModeName(RouteMode mode) {
    switch (mode) {
    case RouteMode::monitor:
        return uiText("FOH立體聲試聽", "FOH stereo preview");
    case RouteMode::patch:
        return uiText("演出包多路Patch", "Show package multichannel patch");
    }
    return {};
}

} // namespace lumetra

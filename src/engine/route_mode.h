#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// What a run puts on each device channel: a stereo preview of the FOH music
// on the first two channels of any device, or the show's whole patch.
enum class RouteMode { monitor, patch };

// Every mode, in the order pickers list them.
inline constexpr std::array<RouteMode, 2> allRouteModes{RouteMode::monitor, RouteMode::patch};

// The mode's raw value, also its id: "monitor" or "patch".
[[nodiscard]] std::string routeModeID(RouteMode mode);
// The mode whose raw value is `id`; absent for any other text.
[[nodiscard]] std::optional<RouteMode> routeModeFromID(std::string_view id);
// The name a person reads, in the interface language.
[[nodiscard]] std::string routeModeName(RouteMode mode);

} // namespace lumetra

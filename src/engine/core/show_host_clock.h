// The host clock's time base: CLOCK_MONOTONIC nanoseconds, one tick each.
#pragma once

namespace lumetra {

inline constexpr double hostTicksPerSecond = 1e9;

} // namespace lumetra

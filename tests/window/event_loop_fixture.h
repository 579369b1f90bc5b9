#pragma once

#include <chrono>
#include <functional>

namespace lumetra::testing {

// Runs the Qt event loop until `done` holds or `limit` passes; true when it
// held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

} // namespace lumetra::testing

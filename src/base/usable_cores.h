#pragma once

namespace lumetra {

// How many cores this process may run on: those of its affinity mask, so a
// player pinned to some cores of a larger machine starts no more workers
// than it has cores. At least 1.
[[nodiscard]] unsigned usableCores();

} // namespace lumetra

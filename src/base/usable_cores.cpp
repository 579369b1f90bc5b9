/*
 * Counts usable cores from the scheduler's affinity mask.
 */
#include "base/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace lumetra {

unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return unsigned(std::max(1, CPU_COUNT(&allowed)));
    }
    // Reached when the mask cannot be read; hardware_concurrency may return 0, hence the floor.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace lumetra

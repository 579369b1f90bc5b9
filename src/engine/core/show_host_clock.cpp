// Host time: CLOCK_MONOTONIC in nanoseconds (served by the vDSO).
#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"
#include "engine/core/show_ring_layout.h"

#include <time.h>

extern "C" uint64_t show_host_time(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

extern "C" uint64_t show_host_plus_seconds(uint64_t hostTime, double seconds) {
    // Unsigned wrap-around makes negative offsets move back in time.
    return hostTime + uint64_t(lumetra::roundHalfAway(seconds * lumetra::hostTicksPerSecond));
}

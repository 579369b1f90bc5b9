/*
 * Implements PairClock on the system's clocks, with uptime in seconds from CLOCK_MONOTONIC, which
 * setting the wall clock does not move.
 */
#include "pair/pair_clock.h"

#include "engine/core/show_engine.h"

#include <time.h>

namespace lumetra {

namespace {

class SystemPairClock final : public PairClock {
public:
    double uptime() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }
    uint64_t hostTime() const override { return show_host_time(); }
};

} // namespace

const PairClock& systemPairClock() {
    // Built on the first call and then shared by all callers.
    static const SystemPairClock clock;
    return clock;
}

} // namespace lumetra

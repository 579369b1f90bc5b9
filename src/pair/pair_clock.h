#pragma once

#include <cstdint>

namespace lumetra {

// The two clocks a pair link reads: the monotonic uptime in seconds
// (deadlines, gaps, pacing) and host ticks (audio timing, receive stamps).
class PairClock {
public:
    virtual ~PairClock() = default;
    [[nodiscard]] virtual double uptime() const = 0;
    [[nodiscard]] virtual uint64_t hostTime() const = 0;
};

// The system's clocks, both from CLOCK_MONOTONIC.
[[nodiscard]] const PairClock& systemPairClock();

} // namespace lumetra

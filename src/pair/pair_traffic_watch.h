#pragma once

#include "pair/pair_receiver.h"

#include <cstdint>
#include <optional>

namespace lumetra {

// What reaches a pair socket beside the partner's pulses, as the receiver
// counts it: junk (datagrams that cannot be pulses), datagrams shaped like
// pulses that do not verify, authentic ones beyond their budget or repeated,
// and datagrams lost (dropped by the kernel for want of room, or not taken
// from the receiver in time). Judged over one-second windows of uptime;
// tells the operator of a flood, or of a link whose traffic never verifies.
class PairTrafficWatch {
public:
    static constexpr double window = 1.0;           // seconds
    static constexpr int64_t floodJunk = 1000;      // junk datagrams in a window that make a flood
    static constexpr double unverifiedLimit = 1.0;  // seconds of traffic that never verifies

    // The receiver's counts at uptime `now`, once per drain; `verified`:
    // the drain took a pulse of this show.
    void observe(const PairReceiveCounts& counts, bool verified, double now);

    // Junk at a flood's rate, or datagrams lost, in this window or the last.
    [[nodiscard]] bool flooded() const { return floodedNow_ || floodedBefore_; }
    // Datagrams shaped like pulses keep arriving and not one has verified for
    // at least a second.
    [[nodiscard]] bool onlyUnverified(double now) const;

    [[nodiscard]] const PairReceiveCounts& counts() const { return counts_; }
    [[nodiscard]] int64_t junk() const { return counts_.junk; }
    [[nodiscard]] int64_t unverified() const { return counts_.unverified; }
    [[nodiscard]] int64_t kernelDrops() const { return counts_.kernelDrops; }
    [[nodiscard]] int64_t floodedWindows() const { return floodedWindows_; }

private:
    PairReceiveCounts counts_;
    int64_t floodedWindows_ = 0;
    std::optional<double> windowStart_;
    int64_t windowJunk_ = 0;
    int64_t windowLost_ = 0;
    bool floodedNow_ = false;
    bool floodedBefore_ = false;
    std::optional<double> unverifiedSince_;
    double lastUnverified_ = 0;
};

} // namespace lumetra

#pragma once

#include <cstdint>
#include <optional>

namespace lumetra {

// What reaches the standby's socket beside the primary's pulses: junk
// (datagrams that cannot be pulses, or come from another address than the
// primary's), datagrams shaped like pulses that do not verify, datagrams the
// kernel dropped for want of room, and drains cut short by their time
// budget. Judged over one-second windows of uptime; tells the operator of a
// flood, or of a link whose traffic never verifies.
class PairTrafficWatch {
public:
    static constexpr double window = 1.0;         // seconds
    static constexpr int64_t floodJunk = 1000;    // junk datagrams in a window that make a flood
    static constexpr double unverifiedLimit = 1.0;  // seconds of traffic that never verifies

    void noteJunk(double now);
    void noteUnverified(double now);
    void noteVerified();
    // `runningCount`: the kernel's count of dropped datagrams so far.
    void noteKernelDrops(uint32_t runningCount);
    void noteDrainCut();
    // Closes the window when it is over; call once per drain.
    void endDrain(double now);

    // Junk at a flood's rate, kernel drops or a cut drain in this window or
    // the last.
    [[nodiscard]] bool flooded() const { return floodedNow_ || floodedBefore_; }
    // Datagrams shaped like pulses keep arriving and not one has verified for
    // at least a second.
    [[nodiscard]] bool onlyUnverified(double now) const;

    [[nodiscard]] int64_t junk() const { return junk_; }
    [[nodiscard]] int64_t unverified() const { return unverified_; }
    [[nodiscard]] int64_t kernelDrops() const { return kernelDrops_; }
    [[nodiscard]] int64_t drainsCut() const { return drainsCut_; }
    [[nodiscard]] int64_t floodedWindows() const { return floodedWindows_; }

private:
    void judge();

    int64_t junk_ = 0;
    int64_t unverified_ = 0;
    int64_t kernelDrops_ = 0;
    uint32_t lastDropCount_ = 0;
    int64_t drainsCut_ = 0;
    int64_t floodedWindows_ = 0;
    std::optional<double> windowStart_;
    int64_t windowJunk_ = 0;
    int64_t windowDrops_ = 0;
    int64_t windowCuts_ = 0;
    bool floodedNow_ = false;
    bool floodedBefore_ = false;
    std::optional<double> unverifiedSince_;
    double lastUnverified_ = 0;
};

} // namespace lumetra

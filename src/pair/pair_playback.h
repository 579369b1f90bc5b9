#pragma once

#include <cstdint>
#include <optional>

namespace lumetra {

// The operations of a playing run that the pair logic acts through.
class PairPlayback {
public:
    virtual ~PairPlayback() = default;
    // Makes this machine's output carry the show; the frame from which it
    // does. Throws ShowError with the reason when it cannot.
    virtual int64_t activateStandby(bool fromFirstBeat) = 0;
    // Mutes this machine's output; the frame at which it did, or none while
    // it cannot yet.
    virtual std::optional<int64_t> yieldToStandby() = 0;
    // Moves the silent standby's position by `frames` (positive: later).
    virtual void follow(int64_t frames) = 0;
    // The show frame presented at `hostTime`.
    [[nodiscard]] virtual int64_t position(uint64_t hostTime) const = 0;
};

} // namespace lumetra

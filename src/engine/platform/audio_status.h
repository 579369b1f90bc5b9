#pragma once

#include <cstdint>
#include <optional>

namespace lumetra {

// Why an output stream was refused although the server answered: it takes
// fewer channels in one stream than asked for, or it runs the device at
// another rate than the show's and would resample.
enum class AudioRefusal : uint8_t { channels, rate };

// The outcome of starting an output stream: started, refused for a reason
// the player names, or failed with a negative errno value.
class [[nodiscard]] AudioStatus {
public:
    constexpr AudioStatus() = default;  // started
    // Implicit: a refusal is a status, `return AudioRefusal::rate;`.
    constexpr AudioStatus(AudioRefusal refusal) : refusal_(refusal) {}
    [[nodiscard]] static constexpr AudioStatus failed(int32_t negativeErrno) {
        AudioStatus status;
        status.error_ = negativeErrno;
        return status;
    }

    [[nodiscard]] constexpr bool ok() const { return error_ == 0 && !refusal_; }
    [[nodiscard]] constexpr std::optional<AudioRefusal> refusal() const { return refusal_; }
    // The negative errno value of a failure; 0 for success and refusals.
    [[nodiscard]] constexpr int32_t error() const { return error_; }

    constexpr bool operator==(const AudioStatus&) const = default;

private:
    int32_t error_ = 0;
    std::optional<AudioRefusal> refusal_;
};

} // namespace lumetra

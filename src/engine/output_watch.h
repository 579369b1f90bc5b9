#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lumetra {

// When something happened to an output: the host time at which the run
// noticed it and the show frame it concerns.
struct OutputMark {
    uint64_t hostTime = 0;
    int64_t showFrame = 0;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires both keys; JSON errors pass through.
    [[nodiscard]] static OutputMark fromJSON(const nlohmann::json& json);

    bool operator==(const OutputMark&) const = default;
};

// Why an output was taken for lost.
enum class OutputLossReason {
    gone,    // the audio server dropped its stream: the device went away
    silent,  // it stopped asking for audio
};

// Something that happened to one output of a run, for the operator.
struct OutputChange {
    enum class Kind { lost, rejoined };

    Kind kind = Kind::lost;
    int32_t output = 0;  // 0 = A, 1 = B
    std::string deviceName;
    OutputLossReason reason = OutputLossReason::gone;  // of a loss
    // Lost: when the run noticed, and the first show frame the output did
    // not play. Rejoined: when it plays again, and the host clock's show
    // frame at that time.
    OutputMark mark;
    std::optional<int32_t> failoverTo;  // a loss the other output took over at once

    bool operator==(const OutputChange&) const = default;
};

// Watches one output for the signs that its device went away: the platform
// dropped its stream, or its callbacks stopped for longer than
// `silenceLimitSeconds`. Looks happen on the run's state queue; the device
// thread only counts its callbacks, as it always does.
class OutputWatch {
public:
    static constexpr double silenceLimitSeconds = 0.12;

    // Starts watching a stream that runs from host time `openedAt` on.
    explicit OutputWatch(uint64_t openedAt) : lastChange_(openedAt) {}

    // One look at the output's callback count and gone flag at host time
    // `now`: the reason when it is found lost by this look, else none. A
    // lost output stays lost (and is not reported again) until restart().
    [[nodiscard]] std::optional<OutputLossReason> look(uint64_t callbacks, bool gone, uint64_t now);
    // A look at an output lost for silence whose stream calls back again:
    // true when it does (the watch then goes on as before).
    [[nodiscard]] bool resumed(uint64_t callbacks, bool gone, uint64_t now);
    // Watches a new stream of the same output, opened at `openedAt`.
    void restart(uint64_t openedAt);

    [[nodiscard]] bool lost() const { return lost_; }

private:
    uint64_t lastCallbacks_ = 0;
    uint64_t lastChange_ = 0;  // host time at which a look first saw lastCallbacks_
    bool lost_ = false;
    OutputLossReason reason_ = OutputLossReason::gone;
};

} // namespace lumetra

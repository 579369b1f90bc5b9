/*
 * Judges from periodic looks at a callback counter whether an output is lost. A loss freezes the
 * last count, which resumed() later compares to detect that a silent stream calls back again,
 * while a gone one needs restart().
 */
#include "engine/output_watch.h"

#include "engine/core/show_engine.h"

namespace lumetra {

nlohmann::json OutputMark::toJSON() const {
    return nlohmann::json{{"hostTime", hostTime}, {"showFrame", showFrame}};
}

OutputMark OutputMark::fromJSON(const nlohmann::json& json) {
    OutputMark mark;
    json.at("hostTime").get_to(mark.hostTime);
    json.at("showFrame").get_to(mark.showFrame);
    return mark;
}

std::optional<OutputLossReason> OutputWatch::look(uint64_t callbacks, bool gone, uint64_t now) {
    if (lost_) {
        return std::nullopt;
    }
    // Any difference counts as life, so the counter need not grow.
    if (callbacks != lastCallbacks_) {
        lastCallbacks_ = callbacks;
        lastChange_ = now;
    }
    std::optional<OutputLossReason> reason;
    if (gone) {
        // Silence must exceed the limit: exactly 0.12 seconds after the last change is not yet a
        // loss.
        reason = OutputLossReason::gone;
    } else if (show_host_plus_seconds(lastChange_, silenceLimitSeconds) < now) {
        reason = OutputLossReason::silent;
    }
    lost_ = reason.has_value();
    reason_ = reason.value_or(reason_);
    return reason;
}

bool OutputWatch::resumed(uint64_t callbacks, bool gone, uint64_t now) {
    if (!lost_ || reason_ != OutputLossReason::silent || gone || callbacks == lastCallbacks_) {
        return false;
    }
    lost_ = false;
    lastCallbacks_ = callbacks;
    lastChange_ = now;
    return true;
}

void OutputWatch::restart(uint64_t openedAt) {
    lost_ = false;
    // Counting silence from openedAt gives the new stream the full limit for its first callback.
    lastCallbacks_ = 0;
    lastChange_ = openedAt;
}

} // namespace lumetra

#pragma once

#include <optional>
#include <string_view>

namespace lumetra {

// The standby's state as its replies report it; the raw values are the
// `state` texts of replies.
enum class PairStandbyState { waiting, armed, tookOver, stopped };

// "waiting", "armed", "took-over", "stopped".
[[nodiscard]] std::string_view pairStandbyStateText(PairStandbyState state);
// The state whose raw value is exactly `text`; none otherwise.
[[nodiscard]] std::optional<PairStandbyState> pairStandbyStateFromText(std::string_view text);

} // namespace lumetra

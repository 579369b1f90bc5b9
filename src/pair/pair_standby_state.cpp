/*
 * Translates standby states to reply texts and back by scanning one table, so both directions
 * share the same spelling.
 */
#include "pair/pair_standby_state.h"

#include <array>
#include <utility>

namespace lumetra {

namespace {

constexpr std::array<std::pair<PairStandbyState, std::string_view>, 4> stateTexts{{
    {PairStandbyState::waiting, "waiting"},
    {PairStandbyState::armed, "armed"},
    {PairStandbyState::tookOver, "took-over"},
    {PairStandbyState::stopped, "stopped"},
}};

} // namespace

std::string_view pairStandbyStateText(PairStandbyState state) {
    for (const auto& [known, text] : stateTexts) {
        if (known == state) return text;
    }
    // Reached only for a value outside the table's four states; the unmatched text below gives
    // none instead of this default.
    return "waiting";
}

std::optional<PairStandbyState> pairStandbyStateFromText(std::string_view text) {
    for (const auto& [state, known] : stateTexts) {
        if (known == text) return state;
    }
    return std::nullopt;
}

} // namespace lumetra

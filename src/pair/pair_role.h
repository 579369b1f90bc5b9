#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// This machine's part in a two-machine show. The declaration order is the
// order the operator window lists the roles in.
enum class PairRole { solo, primary, standby };

// Every role, in declaration order.
inline constexpr std::array<PairRole, 3> allPairRoles{PairRole::solo, PairRole::primary, PairRole::standby};

// The raw value, which is also the role's identity: "solo", "primary", "standby".
[[nodiscard]] std::string_view pairRoleID(PairRole role);

// The role's name in the interface language.
[[nodiscard]] std::string pairRoleName(PairRole role);

// The role whose raw value is exactly `text` (case-sensitive); none otherwise.
[[nodiscard]] std::optional<PairRole> pairRoleFromID(std::string_view text);

} // namespace lumetra

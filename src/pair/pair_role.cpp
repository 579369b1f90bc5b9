/*
 * Translates a role to its fixed identity text, to a name in the interface language, and back from
 * the identity. The way back compares against pairRoleID itself, so both directions share one
 * spelling.
 */
#include "pair/pair_role.h"

#include "base/ui_text.h"

namespace lumetra {

std::string_view pairRoleID(PairRole role) {
    switch (role) {
    case PairRole::solo:
        return "solo";
    case PairRole::primary:
        return "primary";
    case PairRole::standby:
        return "standby";
    }
    // Reached only by a value outside the enumeration, which is treated as solo.
    return "solo";
}

std::string pairRoleName(PairRole role) {
    switch (role) {
    case PairRole::solo:
        return uiText("單機", "Single");
    case PairRole::primary:
        return uiText("主機", "Primary");
    case PairRole::standby:
        return uiText("備機", "Standby");
    }
    return uiText("單機", "Single");
}

std::optional<PairRole> pairRoleFromID(std::string_view text) {
    // A role absent from allPairRoles would not be found.
    for (const PairRole role : allPairRoles) {
        if (pairRoleID(role) == text) {
            return role;
        }
    }
    return std::nullopt;
}

} // namespace lumetra

#pragma once

#include "pair/pair_role.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// The pairing settings the operator window collects and hands to its child
// player. A plain record: nothing here checks it.
struct PairSetup {
    PairRole role = PairRole::solo;
    std::string address;  // the standby's "IPv4:port", the same on both machines
    std::string pairKey;  // 64 hexadecimal digits, the same on both machines
    double startUTC = 0;  // the shared start, seconds since 1970-01-01 UTC

    // A fresh pair key: 32 secure random bytes as 64 lower-case hex digits.
    [[nodiscard]] static std::string newPairKey();
    // True for exactly 64 hexadecimal digits (either case), nothing trimmed.
    [[nodiscard]] static bool validPairKey(std::string_view pairKey);
    // This machine's private IPv4 addresses in interface order, each once;
    // loopback is never listed. Empty when the interfaces cannot be read.
    [[nodiscard]] static std::vector<std::string> localAddresses();

    bool operator==(const PairSetup&) const = default;
};

} // namespace lumetra

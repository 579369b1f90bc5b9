/*
 * Makes and recognises the identity of a paired run. Both functions take their length from
 * pairRunIdentityDigits and use the same lowercase alphabet, so a new identity passes the check
 * that decodePairPulse applies.
 */
#include "pair/pair_run_identity.h"

#include "base/require.h"
#include "base/ui_text.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace lumetra {

std::string newPairRunIdentity() {
    std::array<uint8_t, pairRunIdentityDigits / 2> bytes{};
    // RAND_bytes returns 1 only on success; otherwise the buffer must not become an identity.
    require(RAND_bytes(bytes.data(), int(bytes.size())) == 1, [] {
        return uiText("無法產生雙機場次識別碼。", "Could not create an identity for this paired run.");
    });
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(pairRunIdentityDigits);
    for (const uint8_t byte : bytes) {
        // High half first: 0x3f becomes "3f".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

bool isPairRunIdentity(std::string_view text) {
    if (text.size() != pairRunIdentityDigits) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

} // namespace lumetra

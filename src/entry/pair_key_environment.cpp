#include "entry/pair_key_environment.h"

#include "base/pair_key_variable.h"
#include "base/require.h"
#include "base/ui_text.h"
#include "entry/pair_key_file.h"
#include "pair/pair_endpoint.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <sys/prctl.h>

namespace lumetra {

namespace {

constexpr size_t keyDigits = 64;
constexpr size_t fewestDistinctKeyBytes = 16;

} // namespace

std::optional<SecretBytes> takePairKeyFromEnvironment() {
    char* value = std::getenv(pairKeyVariable);
    if (value != nullptr && *value == '\0') {
        // Set to nothing, as a unit or a shell clears a value: no key, and
        // no reason to hide the key file.
        ::unsetenv(pairKeyVariable);
        value = nullptr;
    }
    if (value == nullptr) {
        // A service's key: named by a file only its owner can read.
        const char* file = std::getenv(pairKeyFileVariable);
        if (file == nullptr) {
            return std::nullopt;
        }
        (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        return readPairKeyFile(file);
    }
    // Before the key is copied anywhere: no core file, no ptrace or /proc
    // reading by other processes of this user.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::optional<SecretBytes> pairKey(std::in_place, std::string_view(value));
    // unsetenv only drops the pointer; the bytes would stay in the initial
    // environment block. Clear them in place, then remove the variable,
    // which now reads as empty.
    OPENSSL_cleanse(value, std::strlen(value));
    ::unsetenv(pairKeyVariable);
    return pairKey;
}

std::optional<SecretBytes> takePairKey(const std::vector<std::string>& arguments) {
    // The environment's key goes whatever else holds one.
    std::optional<SecretBytes> fromEnvironment = takePairKeyFromEnvironment();
    for (size_t at = 2; at + 1 < arguments.size(); ++at) {
        if (arguments[at] == pairKeyDescriptorOption) {
            (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            return readPairKeyDescriptor(arguments[at + 1]);
        }
    }
    return fromEnvironment;
}

void refuseWeakPairKey(std::string_view pairKey) {
    if (pairKey.size() != keyDigits) {
        return;
    }
    std::array<bool, 256> seen{};
    size_t distinct = 0;
    for (size_t at = 0; at < keyDigits; at += 2) {
        const int high = hexDigitValue(pairKey[at]);
        const int low = hexDigitValue(pairKey[at + 1]);
        if (high < 0 || low < 0) {
            OPENSSL_cleanse(seen.data(), seen.size());
            return;
        }
        bool& byteSeen = seen[size_t(high << 4 | low)];
        distinct += byteSeen ? 0 : 1;
        byteSeen = true;
    }
    OPENSSL_cleanse(seen.data(), seen.size());
    require(distinct >= fewestDistinctKeyBytes, [] {
        return uiText("Pair金鑰太弱：32個位元組中不同的值少於16個。請在一台按「產生」，再把新金鑰複製到另一台。",
                      "The pair key is too weak: its 32 bytes hold fewer than 16 different values. Press "
                      "Generate on one machine and copy the new key to the other.");
    });
}

} // namespace lumetra

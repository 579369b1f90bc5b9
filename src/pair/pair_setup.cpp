/*
 * Creates and checks pair keys and lists this machine's addresses for the pairing settings. A key
 * from newPairKey always has the form validPairKey accepts. The address list comes from the system
 * and is held by a small owner class while it is read.
 */
#include "pair/pair_setup.h"

#include "pair/pair_address.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include <ifaddrs.h>

namespace lumetra {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Owns the interface list for the length of one enumeration.
class InterfaceAddresses {
public:
    InterfaceAddresses() {
        if (::getifaddrs(&list_) != 0) {
            // Null marks that there is nothing to free, and first() then returns null.
            list_ = nullptr;
        }
    }
    ~InterfaceAddresses() {
        if (list_ != nullptr) {
            ::freeifaddrs(list_);
        }
    }
    // A copy would free the same list twice.
    InterfaceAddresses(const InterfaceAddresses&) = delete;
    InterfaceAddresses& operator=(const InterfaceAddresses&) = delete;

    [[nodiscard]] const ifaddrs* first() const { return list_; }

private:
    ifaddrs* list_ = nullptr;
};

} // namespace

std::string PairSetup::newPairKey() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        // Never hand out a key that is not fully random.
        throw std::runtime_error("the secure random source failed");
    }
    std::string pairKey;
    pairKey.reserve(64);
    for (const unsigned char byte : bytes) {
        // Two digits and the terminating zero. The padded format keeps 0x07 as "07"; without it
        // the key could come out shorter than 64 digits.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        pairKey += pair;
    }
    return pairKey;
}

bool PairSetup::validPairKey(std::string_view pairKey) {
    return pairKey.size() == 64 && std::all_of(pairKey.begin(), pairKey.end(), isHexDigit);
}

std::vector<std::string> PairSetup::localAddresses() {
    // Must stay alive during the call below, which reads the list it owns.
    const InterfaceAddresses interfaces;
    return privateIPv4Addresses(interfaces.first());
}

} // namespace lumetra

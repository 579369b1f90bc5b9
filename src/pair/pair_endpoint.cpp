/*
 * Turns a pair address text and a hexadecimal key into a socket address and raw key bytes,
 * throwing at the first rule broken. The text is split at its colons and the host limited to
 * loopback or private IPv4; port and key length are checked before any digit is decoded. The
 * result wipes its own key bytes when destroyed.
 */
#include "pair/pair_endpoint.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "pair/pair_address.h"

#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <openssl/crypto.h>

namespace lumetra {

namespace {

// Pieces of `text` between every ':', empty pieces kept.
std::vector<std::string_view> colonPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        // What follows the last colon counts even when empty: "a:" gives "a" and "", and an empty
        // text gives one empty piece.
        if (colon == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

bool isAllowedHost(std::string_view host) {
    return host == "127.0.0.1" || isPrivateIPv4(dottedNumbers(host, 0, 255));
}

} // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// OPENSSL_cleanse is used because a plain memset of a dying object may be optimized away.
PairEndpoint::~PairEndpoint() { OPENSSL_cleanse(pairKeyBytes.data(), pairKeyBytes.size()); }

PairEndpoint checkPairEndpoint(const std::string& endpoint, std::string_view pairKey) {
    const std::vector<std::string_view> pieces = colonPieces(endpoint);
    require(pieces.size() == 2,
            [] { return uiText("Pair位址需為私有IPv4:port。", "The pair address must be a private IPv4:port."); });
    const std::string host(pieces[0]);
    require(isAllowedHost(host), [] {
        return uiText("Pair僅使用私有LAN、Tailscale IPv4或127.0.0.1。",
                      "Pairing uses only a private LAN, Tailscale IPv4 or 127.0.0.1.");
    });

    int64_t port = 0;
    const bool portReads = readDecimal(pieces[1], 0, 65535, port);
    // The length check keeps the largest index below, 2 * 31 + 1 = 63, inside the key.
    require(portReads && port > 1023 && pairKey.size() == 64, [] {
        return uiText("Pair需要非特權埠及64碼十六進位共用金鑰。",
                      "Pairing needs a port above 1023 and a 64-digit hexadecimal shared key.");
    });

    PairEndpoint checked;
    for (size_t i = 0; i < checked.pairKeyBytes.size(); ++i) {
        const int high = hexDigitValue(pairKey[2 * i]);
        const int low = hexDigitValue(pairKey[2 * i + 1]);
        require(high >= 0 && low >= 0, [] { return uiText("Pair金鑰格式無效。", "The pair key is not valid."); });
        // High digit first: "a7" gives 10 << 4 | 7 = 167.
        checked.pairKeyBytes[i] = uint8_t(high << 4 | low);
    }

    checked.address.sin_family = AF_INET;
    // inet_pton stops at the first NUL, so an embedded one would hide whatever follows it.
    require(host.find('\0') == std::string::npos && ::inet_pton(AF_INET, host.c_str(), &checked.address.sin_addr) == 1,
            [] { return uiText("Pair位址無效。", "The pair address is not valid."); });
    checked.address.sin_port = htons(uint16_t(port));
    return checked;
}

} // namespace lumetra

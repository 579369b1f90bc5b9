#pragma once

#include "pair/pair_key_bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace lumetra {

// A pair address and pair key that passed every rule: the socket address
// of the standby and the key's 32 bytes, which are overwritten when the
// value goes.
struct PairEndpoint {
    sockaddr_in address{};        // IPv4 host, port in network byte order
    PairKeyBytes pairKeyBytes{};  // the pair key, decoded

    ~PairEndpoint();
};

// The value of one hexadecimal digit of a pair key, or -1.
[[nodiscard]] int hexDigitValue(char c);

// Checks the pair address text ("IPv4:port") and the pair key in their fixed
// order and decodes them; the first rule that fails throws its ShowError.
// The link applies this before it opens any socket.
[[nodiscard]] PairEndpoint checkPairEndpoint(const std::string& endpoint, std::string_view pairKey);

} // namespace lumetra

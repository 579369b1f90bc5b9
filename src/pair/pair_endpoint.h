#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>

namespace lumetra {

// A pair address and shared key that passed every rule: the socket address
// of the standby and the 32-byte key, which is overwritten when the value
// goes.
struct PairEndpoint {
    sockaddr_in address{};           // IPv4 host, port in network byte order
    std::array<uint8_t, 32> key{};   // the decoded shared key

    ~PairEndpoint();
};

// The value of one hexadecimal digit of a key text, or -1.
[[nodiscard]] int hexDigitValue(char c);

// Checks the pair address text ("IPv4:port") and the key text in their fixed
// order and decodes them; the first rule that fails throws its ShowError.
// The link applies this before it opens any socket.
[[nodiscard]] PairEndpoint checkPairEndpoint(const std::string& endpoint, std::string_view secret);

} // namespace lumetra

#pragma once

#include <array>
#include <cstdint>

namespace lumetra {

// The pair key as the link uses it: the 32 bytes its 64 hexadecimal digits
// decode to, the HMAC key every pulse is sealed and verified with.
using PairKeyBytes = std::array<uint8_t, 32>;

} // namespace lumetra

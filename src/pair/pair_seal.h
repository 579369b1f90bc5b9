#pragma once

#include "pair/pair_key_bytes.h"
#include "pair/pair_pulse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumetra {

// Datagram bounds: a 32-byte tag and at least one byte of body; no more than
// the receiver's buffer holds.
inline constexpr size_t pairTagBytes = 32;
inline constexpr size_t pairDatagramMinimum = pairTagBytes + 1;
inline constexpr size_t pairDatagramLimit = 1024;

// The datagram of `pulse`: the HMAC-SHA256 tag of the body under
// `pairKeyBytes`, then the compact JSON body. None when the pulse cannot be
// encoded or would not fit the receiver's buffer.
[[nodiscard]] std::optional<std::string> sealPairPulse(const PairPulse& pulse, const PairKeyBytes& pairKeyBytes);

// What a receiver checks a datagram against.
struct PairPulseScope {
    std::string package;   // its own package identity
    double epoch = 0;      // its shared start time
    int64_t begin = 0;     // its start frame
};

// Whether `count` bytes could be a datagram at all: within the size bounds
// and a body that opens and closes like a compact JSON object. Costs no MAC, so that
// junk is dropped before any work.
[[nodiscard]] bool plausiblePairDatagram(const uint8_t* bytes, size_t count);

// The pulse a received datagram of `count` bytes carries, when it is
// authentic under `pairKeyBytes` and belongs to the receiver's show; none
// otherwise, silently: not plausible, tag mismatch, a body that does not
// decode, another format version, package, start time or start frame.
// Which run and which challenge a pulse belongs to is the link's to judge.
[[nodiscard]] std::optional<PairPulse> verifyPairDatagram(const uint8_t* bytes, size_t count,
                                                          const PairKeyBytes& pairKeyBytes,
                                                          const PairPulseScope& scope);

} // namespace lumetra
